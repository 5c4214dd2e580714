#include "host/secret_store.hpp"

#include <libsecret/secret.h>

#include "common/args.hpp"
#include "ovd_config.hpp"

namespace ovd::host::secret_store {

namespace {

// A secret longer than this is not a credential the page keeps.
constexpr std::size_t kMaxSecret = 4096;

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = config::kIdentifier;
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

std::string failure(GError* err) {
  std::string text = "хранилище паролей недоступно";
  if (err && err->message && *err->message) text += std::string(": ") + err->message;
  if (err) g_error_free(err);
  return text;
}

Result<std::string> entry_name(const IpcRequest& req) {
  ArgReader a(req);
  auto name = a.str("name");
  if (!name) return fail(name.error());
  if (!valid_entry_name(*name)) return fail(a.invalid("name", "недопустимое имя записи"));
  return *name;
}

}  // namespace

bool valid_entry_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

Result<void> store(const std::string& name, const std::string& secret) {
  GError* err = nullptr;
  std::string label = std::string(config::kAppName) + ": " + name;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                           &err, "entry", name.c_str(), nullptr);
  if (!ok) return fail(failure(err));
  return {};
}

namespace {

enum class EntryState { none, locked, unlocked };

// Whether an entry of that name exists and whether it can be read without
// unlocking its collection. With `unlock`, the store is asked to unlock it
// (it may prompt the user, and this then waits for the answer); without, it
// is never prompted.
Result<EntryState> entry_state(const std::string& name, bool unlock) {
  GError* err = nullptr;
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (unlock ? SECRET_SEARCH_UNLOCK : 0));
  GList* found = secret_password_search_sync(schema(), flags, nullptr, &err, "entry", name.c_str(), nullptr);
  if (err) {
    g_list_free_full(found, g_object_unref);
    return fail(failure(err));
  }
  EntryState state = EntryState::none;
  for (GList* l = found; l; l = l->next) {
    bool locked = SECRET_IS_ITEM(l->data) && secret_item_get_locked(SECRET_ITEM(l->data));
    if (!locked) state = EntryState::unlocked;
    if (locked && state == EntryState::none) state = EntryState::locked;
  }
  g_list_free_full(found, g_object_unref);
  return state;
}

}  // namespace

Result<std::optional<std::string>> lookup(const std::string& name, bool unlock) {
  // libsecret's look-up unlocks what it finds locked, with a prompt that can
  // stay unanswered for ever: the entry's state is asked first, unprompted.
  OVD_TRY(state, entry_state(name, unlock));
  if (state == EntryState::none) return std::optional<std::string>();
  if (state == EntryState::locked) return fail(kLocked);
  GError* err = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &err, "entry", name.c_str(), nullptr);
  if (err) {
    if (value) secret_password_free(value);
    return fail(failure(err));
  }
  if (!value) return std::optional<std::string>();
  std::string out(value);
  secret_password_free(value);  // wipes the copy libsecret held
  return std::optional<std::string>(std::move(out));
}

Result<bool> erase(const std::string& name) {
  GError* err = nullptr;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &err, "entry", name.c_str(), nullptr);
  if (err) return fail(failure(err));
  return removed == TRUE;
}

CommandResult secret_store_set(const IpcRequest& req) {
  auto name = entry_name(req);
  if (!name) return fail(name.error());
  ArgReader a(req);
  auto secret = a.str("secret");
  if (!secret) return fail(secret.error());
  if (secret->empty() || secret->size() > kMaxSecret || secret->find('\0') != std::string::npos)
    return fail(a.invalid("secret", "пустой или слишком длинный секрет"));
  if (auto r = store(*name, *secret); !r) return fail(r.error());
  return Reply{json(nullptr)};
}

CommandResult secret_store_get(const IpcRequest& req) {
  auto name = entry_name(req);
  if (!name) return fail(name.error());
  // Optional: {unlock: true} asks the store to unlock a locked entry first.
  auto u = ArgReader(req).value("unlock");
  bool unlock = u && u->is_boolean() && u->get<bool>();
  auto r = lookup(*name, unlock);
  if (!r) return fail(r.error());
  return Reply{*r ? json(**r) : json(nullptr)};
}

CommandResult secret_store_delete(const IpcRequest& req) {
  auto name = entry_name(req);
  if (!name) return fail(name.error());
  auto r = erase(*name);
  if (!r) return fail(r.error());
  return Reply{json(*r)};
}

commands::Rows command_rows() {
  using commands::Runs;
  static constexpr commands::Row rows[] = {
      {"secret_store_get", Runs::task, secret_store_get},
      {"secret_store_set", Runs::task, secret_store_set},
      {"secret_store_delete", Runs::task, secret_store_delete},
  };
  return rows;
}

}  // namespace ovd::host::secret_store
