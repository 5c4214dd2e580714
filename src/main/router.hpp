// The router of the program's own IPC commands: the rows of every subsystem
// joined into one table of 34 names, each answered inline, run synchronously
// on the GUI thread, or started as a task on the command pool.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

#include "common/commands.hpp"
#include "host/host.hpp"

namespace ovd::router {

using Runs = commands::Runs;
using Route = commands::Row;

inline constexpr std::size_t kCommandCount = 34;

// The joined table, sorted by name length, then name.
std::span<const Route> routes();

// The row for an exact name, or nullptr. Allocates nothing.
const Route* find_route(std::string_view name);

// Installed as the host's invoke handler. False when the name is not in the table.
bool dispatch_ipc_command(IpcRequest&& request, host::ResponderPtr responder);

}  // namespace ovd::router
