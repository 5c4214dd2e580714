// Command bodies of this subsystem (placeholders until it is built).
#include "common/commands.hpp"

namespace ovd::commands {

CommandResult fetch_tile_bytes(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult download_offline_map(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult offline_writer_open(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult offline_writer_put(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult offline_writer_close(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult inspect_offline_map(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult offline_map_outline(const IpcRequest& req) { return fail(not_built(req)); }
CommandResult read_offline_tile(const IpcRequest& req) { return fail(not_built(req)); }
void cancel_offline_map_download() {}

}  // namespace ovd::commands
