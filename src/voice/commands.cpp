// Command bodies of this subsystem (placeholders until it is built).
#include "common/commands.hpp"

namespace ovd::commands {

CommandResult voice_start(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult voice_stop(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult voice_cancel(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult voice_status(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult voice_download_model(const IpcRequest& req) { return fail(not_built(req)); }

}  // namespace ovd::commands
