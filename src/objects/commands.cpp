// Command bodies of the user-objects subsystem.
#include "common/commands.hpp"

#include "common/args.hpp"
#include "objects/session_file.hpp"

namespace ovd::commands {

CommandResult save_state_atomic(const IpcRequest& req) {
  ArgReader args(req);
  auto path = args.str("path");
  if (!path) return fail(path.error());
  auto data = args.str("data");
  if (!data) return fail(data.error());
  if (auto r = objects::save_state_atomic(*path, *data); !r) return fail(r.error());
  return Reply(json(nullptr));
}

}  // namespace ovd::commands
