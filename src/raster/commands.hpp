// IPC commands of raster maps.
#pragma once
#include "common/commands.hpp"

namespace ovd::raster {

// The rows of this subsystem's commands, for the router.
commands::Rows command_rows();

// The bodies, also called directly by the tests.
CommandResult fetch_tile_bytes(const IpcRequest&);
CommandResult download_offline_map(const IpcRequest&);
CommandResult cancel_offline_map_download(const IpcRequest&);
CommandResult offline_map_download_status(const IpcRequest&);
CommandResult offline_writer_open(const IpcRequest&);
CommandResult offline_writer_put(const IpcRequest&);
CommandResult offline_writer_close(const IpcRequest&);
CommandResult inspect_offline_map(const IpcRequest&);
CommandResult offline_map_outline(const IpcRequest&);
CommandResult read_offline_tile(const IpcRequest&);

}  // namespace ovd::raster
