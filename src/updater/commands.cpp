// Command bodies of this subsystem (placeholders until it is built).
#include "common/commands.hpp"

namespace ovd::commands {

CommandResult check_app_update(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult install_app_update(const IpcRequest& req) { return fail(not_built(req)); }

}  // namespace ovd::commands
