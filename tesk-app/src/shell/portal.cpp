// The desktop portal's FileChooser over the session bus: one private connection per
// dialog, the answer taken from the Response signal of the request object.
#include <dbus/dbus.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>

#include "logfile/logfile.h"
#include "shell/pickers.h"

namespace tesk_app::pickers {

namespace fs = std::filesystem;

namespace {

// The digit's value, 0 to 15, or -1, which path_of_uri() takes as a malformed escape.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// ASCII letters without case; `b` is lower case.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != b[i]) return false;
  return true;
}

}  // namespace

std::optional<fs::path> path_of_uri(std::string_view uri) {
  constexpr std::string_view SCHEME = "file://";
  if (uri.size() < SCHEME.size() || !iequal(uri.substr(0, SCHEME.size()), SCHEME)) return std::nullopt;
  uri.remove_prefix(SCHEME.size());
  const size_t slash = uri.find('/');
  // Without a slash after the host there is no absolute path.
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && !iequal(host, "localhost")) return std::nullopt;  // another machine's file
  uri.remove_prefix(slash);
  std::string path;
  path.reserve(uri.size());
  for (size_t i = 0; i < uri.size(); ++i) {
    const char c = uri[i];
    if (c == '?' || c == '#') return std::nullopt;  // a query or fragment names no file
    if (c == '\0') return std::nullopt;
    if (c != '%') {
      path += c;
      continue;
    }
    // Both digits must exist: in "/a%4" the escape is at 2 and 2 + 2 reaches the size 4, so it is
    // refused, while "/a%41" has size 5 and passes.
    if (i + 2 >= uri.size()) return std::nullopt;
    const int hi = hex(uri[i + 1]), lo = hex(uri[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2D" gives 2 * 16 + 13 = 45, which is "-". The byte is appended as it is, so a path need
    // not be valid UTF-8.
    const char b = char(hi * 16 + lo);
    // A NUL would cut the path short; an escaped "/" would join two names into one.
    if (b == '\0' || b == '/') return std::nullopt;
    path += b;
    // Skips the two digits; the loop's own increment passes the "%".
    i += 2;
  }
  return fs::path(std::move(path));
}

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";

// Owns a private connection, which libdbus wants closed before its last reference is dropped.
// Declared before the messages in portal_show(), it is destroyed after them. It must not be
// copied, or two destructors would release the same connection.
struct Connection {
  DBusConnection* c = nullptr;
  ~Connection() {
    if (c) {
      dbus_connection_close(c);
      dbus_connection_unref(c);
    }
  }
};

// Owns one reference to a message, null included. As with Connection, a copy would release that
// reference twice. Pointers read out of the message are valid only while this lives.
struct Message {
  DBusMessage* m = nullptr;
  ~Message() {
    if (m) dbus_message_unref(m);
  }
};

// Pairs initialising and freeing an error. libdbus expects an error passed to it to be unset, so
// each call that reports one gets a fresh object.
struct ErrorText {
  DBusError e;
  ErrorText() { dbus_error_init(&e); }
  ~ErrorText() { dbus_error_free(&e); }
};

// The session bus's address: the environment's, else the per-user socket when it is
// there. Never the bus's autolaunch, which would start programs of its own.
std::optional<std::string> session_address() {
  // A variable that is set but empty falls through to the socket, as an unset one does.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    std::error_code ec;
    const fs::path bus = fs::path(run) / "bus";
    // With `ec` given, a missing or unreadable path counts as no socket instead of throwing.
    if (fs::is_socket(bus, ec)) return "unix:path=" + bus.string();
  }
  return std::nullopt;
}

bool add_match(DBusConnection* c, const std::string& rule) {
  ErrorText err;
  // Passing an error makes libdbus wait for the bus's reply, so true means the rule is in force
  // and not merely sent.
  dbus_bus_add_match(c, rule.c_str(), &err.e);
  return !dbus_error_is_set(&err.e);
}

// The path limits the rule to one request object, so other dialogs' answers are not delivered
// through it.
std::string response_rule(const std::string& path) {
  return fmt::format("type='signal',sender='{}',interface='org.freedesktop.portal.Request',member='Response',path='{}'",
                     PORTAL, path);
}

// One a{sv} entry of the options.
void put_bool(DBusMessageIter* dict, const char* key, bool value) {
  DBusMessageIter e, v;
  // A D-Bus boolean is read through a 32-bit dbus_bool_t; the address of a C++ bool would point at
  // too few bytes.
  dbus_bool_t b = value ? TRUE : FALSE;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  // A variant declares the signature of its content, which must agree with what is appended.
  // Containers are closed innermost first.
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "b", &v);
  dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &b);
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(dict, &e);
}

void put_string(DBusMessageIter* dict, const char* key, const std::string& value) {
  DBusMessageIter e, v;
  // append_basic takes the address of the char pointer, not the pointer itself, and copies the
  // text into the message.
  const char* s = value.c_str();
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "s", &v);
  dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &s);
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(dict, &e);
}

// "filters": one named filter of glob patterns (kind 0), as a(sa(us)).
void put_filter(DBusMessageIter* dict, const Dialog& d) {
  // Five containers are nested here and closed in reverse. The name "Levels" with the extensions
  // "a" and "b" becomes [("Levels", [(0, "*.a"), (0, "*.b")])].
  DBusMessageIter e, v, list, filter, patterns;
  const char* key = "filters";
  const char* name = d.filter_name.c_str();
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "a(sa(us))", &v);
  dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "(sa(us))", &list);
  dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &filter);
  dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &name);
  dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &patterns);
  for (const auto& ext : d.extensions) {
    DBusMessageIter p;
    const dbus_uint32_t glob = 0;
    // Needed only until it is appended, since the message keeps its own copy.
    const std::string pattern = "*." + ext;
    const char* s = pattern.c_str();
    dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &p);
    dbus_message_iter_append_basic(&p, DBUS_TYPE_UINT32, &glob);
    dbus_message_iter_append_basic(&p, DBUS_TYPE_STRING, &s);
    dbus_message_iter_close_container(&patterns, &p);
  }
  dbus_message_iter_close_container(&filter, &patterns);
  dbus_message_iter_close_container(&list, &filter);
  dbus_message_iter_close_container(&v, &list);
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(dict, &e);
}

// The paths of a Response signal: none unless the response is 0 (chosen) and "uris"
// holds file URIs; other URIs are refused one by one.
std::vector<fs::path> paths_of_response(DBusMessage* m) {
  std::vector<fs::path> paths;
  size_t refused = 0;
  DBusMessageIter it;
  // The type is checked before each read because get_basic writes whatever type the message holds
  // into the given storage.
  if (!dbus_message_iter_init(m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return paths;
  dbus_uint32_t response = 1;
  dbus_message_iter_get_basic(&it, &response);
  if (response != 0 || !dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
    return paths;
  DBusMessageIter dict;
  dbus_message_iter_recurse(&it, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
    DBusMessageIter e, v, list;
    dbus_message_iter_recurse(&dict, &e);
    // `continue` still advances to the next entry, so an unexpected one is skipped without losing
    // those after it.
    if (dbus_message_iter_get_arg_type(&e) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&e, &key);
    // Moving on within the entry goes from the key to its value; both the move and the variant
    // type must hold before recursing.
    if (std::string_view(key) != "uris" || !dbus_message_iter_next(&e) ||
        dbus_message_iter_get_arg_type(&e) != DBUS_TYPE_VARIANT)
      continue;
    dbus_message_iter_recurse(&e, &v);
    if (dbus_message_iter_get_arg_type(&v) != DBUS_TYPE_ARRAY || dbus_message_iter_get_element_type(&v) != DBUS_TYPE_STRING)
      continue;
    dbus_message_iter_recurse(&v, &list);
    for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING; dbus_message_iter_next(&list)) {
      const char* uri = nullptr;
      dbus_message_iter_get_basic(&list, &uri);
      // A refused URI does not spoil the rest: two local files and one remote give two paths and a
      // count of 1.
      if (auto p = path_of_uri(uri)) paths.push_back(std::move(*p));
      else ++refused;
    }
  }
  // When every URI was refused the caller gets an empty list, just as for a cancelled dialog; this
  // line is then the only sign of the difference.
  if (refused)
    logfile::line(fmt::format("WARN tesk_app::pickers: the dialog gave {} URI{} that name no local file", refused,
                              refused == 1 ? "" : "s"));
  return paths;
}

// A token no other dialog of this process uses.
std::string next_token() {
  // Atomic because dialogs may run on several threads; each call takes its own number.
  static std::atomic<uint64_t> count{0};
  static const uint64_t salt = std::random_device{}();
  // The salt is drawn once per process and the count rises: a salt of 1234567 gives
  // "tesk234567_0", then "tesk234567_1".
  return fmt::format("tesk{}_{}", salt % 1000000, count.fetch_add(1));
}

// The request object the portal will make for `token`: the caller's unique name without
// its ":" and with "." as "_".
std::string request_path(std::string_view unique, const std::string& token) {
  // The name ":1.42" and the token "tesk7_0" end the path in "/request/1_42/tesk7_0".
  std::string sender;
  for (char c : unique)
    if (c != ':') sender += c == '.' ? '_' : c;
  return fmt::format("{}/request/{}/{}", PORTAL_PATH, sender, token);
}

// Errors that mean the portal or its file chooser is not there. portal_show() gives up on these
// silently, while other refusals are logged first.
bool gone_error(const DBusError& e) {
  return dbus_error_has_name(&e, DBUS_ERROR_SERVICE_UNKNOWN) || dbus_error_has_name(&e, DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         dbus_error_has_name(&e, DBUS_ERROR_UNKNOWN_METHOD) || dbus_error_has_name(&e, DBUS_ERROR_UNKNOWN_OBJECT) ||
         dbus_error_has_name(&e, DBUS_ERROR_UNKNOWN_INTERFACE);
}

}  // namespace

// Until the portal has replied with a usable request handle, failures return nullopt and show()
// goes on to zenity. After that point a dialog may be on screen, so failures return an empty list,
// which show() takes as the final answer.
std::optional<std::vector<fs::path>> portal_show(const Dialog& d) {
  auto address = session_address();
  if (!address) return std::nullopt;
  // Dialogs are meant to run on threads of their own, so libdbus's locking is set up before the
  // first connection.
  dbus_threads_init_default();
  Connection conn;
  {
    ErrorText err;
    // A private connection keeps this dialog's rules and queued messages apart from any other's,
    // and lets the destructor close it.
    conn.c = dbus_connection_open_private(address->c_str(), &err.e);
    if (!conn.c) return std::nullopt;
  }
  // Losing the bus must not end the process; the wait loop turns it into an empty answer instead.
  dbus_connection_set_exit_on_disconnect(conn.c, FALSE);
  {
    ErrorText err;
    // A connection opened by address has to register with the bus before it has the unique name
    // that request_path() needs.
    if (!dbus_bus_register(conn.c, &err.e)) return std::nullopt;
  }
  const char* unique = dbus_bus_get_unique_name(conn.c);
  if (!unique) return std::nullopt;
  const std::string token = next_token();
  const std::string expected = request_path(unique, token);
  // Listen before asking: the answer may come before the call's reply is read. Without
  // the rule the answer would never be seen.
  if (!add_match(conn.c, response_rule(expected))) return std::nullopt;
  // The result is not needed: without this rule the answer still arrives, only the portal's
  // departure goes unseen.
  add_match(conn.c, fmt::format("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                                "member='NameOwnerChanged',arg0='{}'",
                                PORTAL));

  Message call{dbus_message_new_method_call(PORTAL, PORTAL_PATH, "org.freedesktop.portal.FileChooser", "OpenFile")};
  if (!call.m) return std::nullopt;
  DBusMessageIter it, dict;
  dbus_message_iter_init_append(call.m, &it);
  const char* parent = "";
  const char* title = d.title.c_str();
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &parent);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &title);
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
  // Must be the token `expected` was built from, or the rule added above would listen on the wrong
  // path.
  put_string(&dict, "handle_token", token);
  put_bool(&dict, "multiple", d.kind == Dialog::Files);
  if (d.kind == Dialog::Folder) put_bool(&dict, "directory", true);
  if (!d.filter_name.empty() && !d.extensions.empty()) put_filter(&dict, d);
  dbus_message_iter_close_container(&it, &dict);

  std::string handle;
  {
    ErrorText err;
    // The 10000 ms limit covers only the reply with the request handle, not the user's choice.
    // Signals that arrive during this call stay queued for the loop below.
    Message reply{dbus_connection_send_with_reply_and_block(conn.c, call.m, 10000, &err.e)};
    if (!reply.m) {
      if (!gone_error(err.e))
        logfile::line(fmt::format("WARN tesk_app::pickers: the desktop portal refused the dialog: {}",
                                  err.e.message ? err.e.message : "no reason"));
      return std::nullopt;
    }
    const char* h = nullptr;
    if (!dbus_message_get_args(reply.m, &err.e, DBUS_TYPE_OBJECT_PATH, &h, DBUS_TYPE_INVALID) || !h)
      return std::nullopt;
    // Copied because `h` points into the reply, which is released at the end of this block.
    handle = h;
  }
  // An older portal names the request itself.
  if (handle != expected && !add_match(conn.c, response_rule(handle))) return std::vector<fs::path>{};

  // Wait for the user: the answer, the portal leaving the bus, or the bus going away.
  while (true) {
    // The queue is emptied before blocking: the answer may already have been read in during the
    // call above, and waiting on the socket first could then sleep for good.
    Message m{dbus_connection_pop_message(conn.c)};
    if (!m.m) {
      // -1 waits without a time limit, as the user may take any time; false means the connection
      // is gone.
      if (!dbus_connection_read_write(conn.c, -1)) return std::vector<fs::path>{};
      continue;
    }
    if (dbus_message_is_signal(m.m, "org.freedesktop.portal.Request", "Response")) {
      // A Response for another request object is dropped and the wait goes on.
      const char* path = dbus_message_get_path(m.m);
      if (path && handle == path) return paths_of_response(m.m);
    } else if (dbus_message_is_signal(m.m, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
      // The signal carries the name, its old owner and its new one. An empty new owner means the
      // portal has left; a handover to another owner keeps the loop waiting.
      const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
      ErrorText err;
      if (dbus_message_get_args(m.m, &err.e, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner, DBUS_TYPE_STRING,
                                &new_owner, DBUS_TYPE_INVALID) &&
          std::string_view(name) == PORTAL && *new_owner == '\0')
        return std::vector<fs::path>{};
    }
  }
}

}  // namespace tesk_app::pickers
