// A private session bus (dbus-daemon with a configuration of its own, no services to
// start) and a stand-in for the desktop portal's FileChooser on it, which answers each
// OpenFile call with the next scripted Response and keeps what it was asked.
#pragma once

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tesk_app::testing {

// Runs one daemon for the object's lifetime: the constructor returns once the daemon has printed
// its address or has failed, and the destructor ends it.
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const auto conf = dir / "bus.conf";
    // The socket is created inside dir, so dir's path has to fit the short length limit of a unix
    // socket address.
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << (dir / "bus").string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
    // The daemon reports its address through this pipe. If there is no pipe, address stays empty
    // and pid_ stays -1.
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 1 in the child becomes the pipe's write end, which is where --print-address=1
    // writes.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);  // its notes on fd limits
    // With --nofork the spawned process is the daemon itself, so pid_ is the one to signal and
    // wait for.
    std::vector<std::string> argv = {"/usr/bin/dbus-daemon", "--config-file=" + conf.string(), "--nofork",
                                     "--nopidfile", "--print-address=1"};
    // These pointers lead into argv's strings, so argv must not change until the spawn is done.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // A failed spawn leaves the pid unspecified; -1 keeps the read loop and the destructor from
    // acting on it.
    if (rc != 0) pid_ = -1;
    // Reads up to the newline. The parent's write end is closed by now, so a daemon that dies
    // early ends the loop with end of file instead of blocking it.
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(fds[0]);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  // A copy would signal and wait for the same process twice.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  std::string address;  // empty when the daemon did not start

 private:
  pid_t pid_ = -1;
};

// A thread of its own serves the connection from the end of the constructor until the destructor
// joins it. Tests talk to it only through answer() and asked(), which share m_ with that thread.
class FakePortal {
 public:
  struct Answer {
    uint32_t response = 0;  // 0 chosen, 1 cancelled
    std::vector<std::string> uris;
  };
  struct Asked {
    std::string title;
    bool multiple = false, directory = false;
    std::string filter;                 // the first filter's name
    std::vector<std::string> patterns;  // its globs
  };

  explicit FakePortal(const std::string& address) {
    DBusError err;
    dbus_error_init(&err);
    // A private connection may be closed by its owner, unlike a shared one, but it has to be
    // registered with the bus by hand.
    c_ = dbus_connection_open_private(address.c_str(), &err);
    if (c_ && dbus_bus_register(c_, &err) &&
        dbus_bus_request_name(c_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) ==
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
      ready = true;
    dbus_error_free(&err);
    if (ready) thread_ = std::thread([this] { serve(); });
  }
  ~FakePortal() {
    // The thread must be joined before the connection is closed, since serve() still uses it. It
    // sees the flag after a wait of at most 20 ms.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (c_) {
      dbus_connection_close(c_);
      dbus_connection_unref(c_);
    }
  }

  // Answers are used in the order they were queued. Queue one before the call it is meant for: a
  // call that finds none is answered as cancelled.
  void answer(Answer a) {
    std::lock_guard<std::mutex> l(m_);
    answers_.push_back(std::move(a));
  }
  std::vector<Asked> asked() const {
    std::lock_guard<std::mutex> l(m_);
    return asked_;
  }

  bool ready = false;

 private:
  void serve() {
    while (!stop_) {
      // The timeout bounds how long stop_ goes unnoticed. This call only moves bytes; the messages
      // are popped below.
      dbus_connection_read_write(c_, 20);
      while (DBusMessage* m = dbus_connection_pop_message(c_)) {
        if (dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "OpenFile")) open_file(m);
        dbus_message_unref(m);
      }
    }
  }

  // Gives an empty string for any other argument type, and does not advance the iterator.
  static std::string string_at(DBusMessageIter* it) {
    const char* s = "";
    if (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(it, &s);
    return s;
  }

  void open_file(DBusMessage* m) {
    Asked asked;
    std::string token;
    DBusMessageIter it, dict;
    dbus_message_iter_init(m, &it);
    dbus_message_iter_next(&it);  // the parent window
    asked.title = string_at(&it);
    dbus_message_iter_next(&it);
    dbus_message_iter_recurse(&it, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
      DBusMessageIter e, v;
      dbus_message_iter_recurse(&dict, &e);
      const std::string key = string_at(&e);
      dbus_message_iter_next(&e);
      // Option values are variants, so one more step down reaches the value itself.
      dbus_message_iter_recurse(&e, &v);
      if (key == "handle_token") token = string_at(&v);
      if (key == "multiple" || key == "directory") {
        dbus_bool_t b = FALSE;
        dbus_message_iter_get_basic(&v, &b);
        (key == "multiple" ? asked.multiple : asked.directory) = b;
      }
      if (key == "filters") {
        DBusMessageIter list, filter, patterns;
        dbus_message_iter_recurse(&v, &list);
        // Enters the first filter only: a name, then an array of (kind, glob) pairs, of which the
        // glob is kept.
        dbus_message_iter_recurse(&list, &filter);
        asked.filter = string_at(&filter);
        dbus_message_iter_next(&filter);
        dbus_message_iter_recurse(&filter, &patterns);
        for (; dbus_message_iter_get_arg_type(&patterns) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&patterns)) {
          DBusMessageIter p;
          dbus_message_iter_recurse(&patterns, &p);
          dbus_message_iter_next(&p);
          asked.patterns.push_back(string_at(&p));
        }
      }
    }
    // The request path follows from the caller's unique name and token, so the caller can know it
    // beforehand: ":1.5" with token "t" gives ".../request/1_5/t".
    std::string sender;
    for (const char* s = dbus_message_get_sender(m); *s; ++s)
      if (*s != ':') sender += *s == '.' ? '_' : *s;
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    Answer a{1, {}};
    {
      std::lock_guard<std::mutex> l(m_);
      // Recorded before anything is sent, so a test that has received the Response finds its call
      // in asked().
      asked_.push_back(asked);
      if (!answers_.empty()) {
        a = answers_.front();
        answers_.pop_front();
      }
    }
    // The method reply with the request path goes out first, then the Response signal on that same
    // path.
    DBusMessage* reply = dbus_message_new_method_return(m);
    const char* p = path.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID);
    dbus_connection_send(c_, reply, nullptr);
    dbus_message_unref(reply);

    DBusMessage* sig = dbus_message_new_signal(path.c_str(), "org.freedesktop.portal.Request", "Response");
    DBusMessageIter out, results, e, v, uris;
    dbus_message_iter_init_append(sig, &out);
    dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &a.response);
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &results);
    // Without uris the results dictionary is still sent, but empty.
    if (!a.uris.empty()) {
      const char* key = "uris";
      dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
      dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
      dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "as", &v);
      dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "s", &uris);
      for (const auto& u : a.uris) {
        const char* s = u.c_str();
        dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &s);
      }
      // Containers close in the reverse of the order they were opened: array, variant, dictionary
      // entry.
      dbus_message_iter_close_container(&v, &uris);
      dbus_message_iter_close_container(&e, &v);
      dbus_message_iter_close_container(&results, &e);
    }
    dbus_message_iter_close_container(&out, &results);
    dbus_connection_send(c_, sig, nullptr);
    dbus_message_unref(sig);
    dbus_connection_flush(c_);
  }

  DBusConnection* c_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Guards answers_ and asked_; mutable so that the const asked() can lock it.
  mutable std::mutex m_;
  std::deque<Answer> answers_;
  std::vector<Asked> asked_;
};

}  // namespace tesk_app::testing
