// Command bodies of the user-objects subsystem.
#include "objects/commands.hpp"

#include "common/args.hpp"
#include "objects/session_file.hpp"

namespace ovd::objects {

CommandResult save_state_atomic(const IpcRequest& req) {
  ArgReader args(req);
  OVD_TRY(path, args.str("path"));
  OVD_TRY(data, args.str("data"));
  OVD_TRY(part, args.opt_str("part"));
  if (part) {
    OVD_TRY(save, args.str("save"));
    OVD_CHECK(save_state_part(path, save, *part, data));
  } else {
    OVD_CHECK(save_state_atomic(path, data));
  }
  return Reply(json(nullptr));
}

commands::Rows command_rows() {
  using commands::Runs;
  static constexpr commands::Row rows[] = {
      // A session of many points is tens of megabytes, written and flushed:
      // on the GUI thread that held the map's frames for seconds.
      {"save_state_atomic", Runs::task, save_state_atomic},
  };
  return rows;
}

}  // namespace ovd::objects
