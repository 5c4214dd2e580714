// The desktop's secret store (the Secret Service over D-Bus, through
// libsecret): the page keeps its credentials there instead of in its own
// storage. Entries are filed under the program's identifier and a short
// entry name; the secret itself never appears in a reply other than the
// read, nor in an error text or a log line.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/commands.hpp"

namespace ovd::host::secret_store {

// Entry names: 1 to 64 characters of a-z, 0-9, '-', '_' and '.'.
bool valid_entry_name(std::string_view name);

// Blocking calls (D-Bus round trips): run them on a worker, never on the GUI thread.
Result<void> store(const std::string& name, const std::string& secret);
// The reply when the entry exists but its collection is locked.
inline constexpr const char* kLocked = "хранилище паролей заблокировано";
// Nothing when there is no such entry; kLocked when it is locked. With
// `unlock`, the store is first asked to unlock it (it may prompt the user).
Result<std::optional<std::string>> lookup(const std::string& name, bool unlock = false);
Result<bool> erase(const std::string& name);  // true when an entry was removed

// secret_store_set {name, secret} -> null; secret_store_get {name, unlock?}
// -> text or null, or kLocked; secret_store_delete {name} -> whether an entry was removed.
CommandResult secret_store_set(const IpcRequest&);
CommandResult secret_store_get(const IpcRequest&);
CommandResult secret_store_delete(const IpcRequest&);

commands::Rows command_rows();

}  // namespace ovd::host::secret_store
