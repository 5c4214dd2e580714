// Command bodies of this subsystem (placeholders until it is built).
#include "common/commands.hpp"

namespace ovd::commands {

CommandResult ovmaps_catalog(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult ovmaps_download(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult ovmaps_cancel(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult ovmaps_local(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult ovmaps_delete(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult ovmaps_stylepack_check(const IpcRequest& req) { return fail(not_built(req)); }

}  // namespace ovd::commands
