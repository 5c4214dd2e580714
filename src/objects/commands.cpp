// Command bodies of this subsystem (placeholders until it is built).
#include "common/commands.hpp"

namespace ovd::commands {

CommandResult save_state_atomic(const IpcRequest& req) { return fail(not_built(req)); }

}  // namespace ovd::commands
