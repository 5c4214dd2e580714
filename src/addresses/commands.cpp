// Command bodies of this subsystem (placeholders until it is built).
#include "common/commands.hpp"

namespace ovd::commands {

CommandResult ovmaps_places(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult ovmaps_address_search(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult ovmaps_address_warm(const IpcRequest& req) { return fail(not_built(req)); }

}  // namespace ovd::commands
