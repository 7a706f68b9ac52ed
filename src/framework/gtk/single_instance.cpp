/*
 * Makes one copy of the app run per user. Each copy tries an exclusive flock on a lock file in a
 * private runtime folder. The copy that gets it creates an Endpoint, which keeps the lock and
 * listens on a Unix socket beside it. A copy that finds the lock taken connects to that socket,
 * sends its encoded HandOver and waits briefly for a one-byte acknowledgement before the caller
 * exits. The listener accepts only peers with the same user id. It reads a 4-byte length prefix
 * and then the body asynchronously under a two-second deadline. It then acknowledges and passes
 * the decoded HandOver to the callback.
 */
#include "framework/gtk/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/gtk/glib_ptr.hpp"

namespace qfw::gtk {
namespace {

// Send and receive timeout for the later copy, so a first copy that stops answering cannot hold it
// forever.
constexpr int kHandOverSeconds = 10;
// Deadline for a whole incoming message; after it the pending read is cancelled.
constexpr guint kReadSeconds = 2;

// Move-only owner of a file descriptor, where -1 means empty. Closing the lock descriptor also
// releases its flock.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A folder only this user can enter; nothing when that cannot be had.
std::optional<std::string> private_folder(const std::string& identifier) {
  std::string dir = std::string(g_get_user_runtime_dir()) + "/" + identifier;
  // An existing path is accepted here and checked below, since mkdir does not apply 0700 to a
  // folder that already exists.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  // lstat does not follow links, so a symlink, a non-folder or a folder owned by another user is
  // refused.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return std::nullopt;
  }
  // Group or other bits are stripped, e.g. mode 0755 has 0755 & 077 = 055 set and is chmodded to
  // 0700; a failed chmod refuses the folder.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
  return dir;
}

bool fill_address(sockaddr_un& address, const std::string& path) {
  // The path and its terminating NUL must fit in sun_path, so a path of sizeof(sun_path)
  // characters or more is refused.
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Loops over partial sends until everything is written. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send, a timeout under SO_SNDTIMEO and every other error besides EINTR count as
    // failure.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Later copy: false when nobody listens at the endpoint.
bool hand_over(const std::string& socket_path, const HandOver& ours) {
  sockaddr_un address{};
  // An over-long socket path counts as nobody listening.
  if (!fill_address(address, socket_path)) return false;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  timeval timeout{kHandOverSeconds, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  // A refused or missing socket means the lock holder is not listening, so the caller starts on
  // its own.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return false;
  }
  // From here on the running copy exists: whatever happens to the send, we are done.
  if (auto message = encode_hand_over(ours)) {
    if (write_all(fd.get(), *message)) {
      char ack = 0;
      // The acknowledgement's value is ignored. recv returns on the byte, on the peer closing or
      // on the receive timeout, and only EINTR repeats it.
      while (::recv(fd.get(), &ack, 1, 0) < 0 && errno == EINTR) {
      }
    }
  }
  return true;
}

// Holds the lock for as long as it lives and serves the socket through a GSocketService on the
// main context.
class Endpoint final : public InstanceEndpoint {
 public:
  Endpoint(Fd lock, std::function<void(HandOver)> on_hand_over)
      : lock_(std::move(lock)), on_hand_over_(std::move(on_hand_over)) {}

  // The listener stops and the incoming handler is disconnected before the socket file is removed.
  // The lock is released after this body runs, when lock_ is destroyed.
  ~Endpoint() override {
    if (service_) g_socket_service_stop(service_.get());
    incoming_.reset();
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  }

  // Removing a leftover socket first is what lets a new first copy bind after an earlier one died
  // without cleanup.
  bool listen(const std::string& socket_path) {
    ::unlink(socket_path.c_str());  // a stale socket of a copy that died; we hold the lock
    service_.reset(g_socket_service_new());
    GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
    ErrorSlot error;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(),
                                       G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                       nullptr, error.out())) {
      // Binding failed. The endpoint still holds the lock, so later copies find it taken, cannot
      // connect, and run on their own.
      service_.reset();
      return false;
    }
    ::chmod(socket_path.c_str(), 0600);
    socket_path_ = socket_path;
    // The handler gets this raw pointer; incoming_ is reset in the destructor before the Endpoint
    // goes away.
    incoming_ = connect(service_.get(), "incoming", &Endpoint::on_incoming, this);
    g_socket_service_start(service_.get());
    return true;
  }

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer self) {
    try {
      static_cast<Endpoint*>(self)->receive(connection);
    } catch (...) {
    }
    // TRUE tells GSocketService the connection was handled, whatever happened inside.
    return TRUE;
  }

  // One later copy's message, read without holding up the main thread.
  struct Reading {
    // The Reading keeps its own reference so the connection outlives the incoming signal.
    GObjectPtr<GSocketConnection> connection;
    GObjectPtr<GCancellable> cancellable;  // fires at the deadline
    std::function<void(HandOver)> on_hand_over;
    unsigned char prefix[4] = {};
    std::string body;
    // Declared after cancellable, so the deadline source is destroyed first and its callback never
    // sees a freed cancellable.
    SourceId deadline;
  };

  void receive(GSocketConnection* connection) {
    GSocket* socket = g_socket_connection_get_socket(connection);
    ErrorSlot error;
    // Without the peer's credentials the connection is dropped unread.
    GObjectPtr<GCredentials> peer(g_socket_get_credentials(socket, error.out()));
    if (!peer) return;
    ErrorSlot uid_error;
    uid_t uid = g_credentials_get_unix_user(peer.get(), uid_error.out());
    // Only a peer running as the same user may hand over.
    if (uid_error || uid != ::getuid()) return;

    auto reading = std::make_unique<Reading>();
    reading->connection = retain(connection);
    reading->cancellable.reset(g_cancellable_new());
    reading->on_hand_over = on_hand_over_;
    // The timer fires every kReadSeconds until the Reading, and with it this source, is destroyed.
    reading->deadline = SourceId(g_timeout_add_seconds(
        kReadSeconds,
        [](gpointer cancellable) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
          return G_SOURCE_CONTINUE;  // removed with its Reading
        },
        reading->cancellable.get()));
    Reading* raw = reading.get();
    // Ownership of the Reading passes to the async read as a raw pointer; the callbacks take it
    // back.
    g_input_stream_read_all_async(input(raw), raw->prefix, sizeof(raw->prefix), G_PRIORITY_DEFAULT,
                                  raw->cancellable.get(), &Endpoint::on_prefix, reading.release());
  }

  static GInputStream* input(Reading* reading) {
    return g_io_stream_get_input_stream(G_IO_STREAM(reading->connection.get()));
  }

  // Takes back the Reading handed to an async call; false when the read fell short.
  static bool finish(GObject* stream, GAsyncResult* result, std::size_t wanted) {
    // A cancellation at the deadline, an error or an early end of stream gives fewer bytes than
    // wanted, which counts as failure.
    gsize read = 0;
    ErrorSlot error;
    return g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &read, error.out()) &&
           read == wanted;
  }

  static void on_prefix(GObject* stream, GAsyncResult* result, gpointer data) {
    // Taking ownership first means every early return frees the Reading, which drops the
    // connection and the deadline.
    std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
    try {
      if (!finish(stream, result, sizeof(reading->prefix))) return;
      // A prefix that hand_over_body_length rejects ends the exchange without a reply.
      auto length = hand_over_body_length(reading->prefix);
      if (!length) return;
      // The body is sized once here and read straight into its buffer, so it must not be resized
      // until on_body runs.
      reading->body.assign(*length, '\0');
      Reading* raw = reading.get();
      g_input_stream_read_all_async(input(raw), raw->body.data(), raw->body.size(),
                                    G_PRIORITY_DEFAULT, raw->cancellable.get(), &Endpoint::on_body,
                                    reading.release());
    } catch (...) {
    }
  }

  // Runs on the main context like the other callbacks, which is how on_hand_over comes to run on
  // the main thread.
  static void on_body(GObject* stream, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
    try {
      if (!finish(stream, result, reading->body.size())) return;
      auto message = decode_hand_over_body(reading->body);
      if (!message) return;
      // The one-byte acknowledgement lets the later copy stop waiting. It is written before the
      // callback so a slow handler does not delay that copy, and its result is ignored.
      const char ack = 1;
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(reading->connection.get()));
      g_output_stream_write_all(out, &ack, 1, nullptr, reading->cancellable.get(), nullptr);
      reading->on_hand_over(std::move(*message));
    } catch (...) {
    }
  }

  Fd lock_;
  std::function<void(HandOver)> on_hand_over_;
  GObjectPtr<GSocketService> service_;
  SignalConnection incoming_;
  std::string socket_path_;
};

}  // namespace

// Returns an empty InstanceStart, meaning run alone, when no private folder or lock file can be
// had or when flock fails for any reason besides contention.
InstanceStart start_single_instance(const std::string& identifier, const HandOver& ours,
                                    std::function<void(HandOver)> on_hand_over) {
  InstanceStart start;
  auto folder = private_folder(identifier);
  if (!folder) return start;  // no private place for a lock: run without single-instance
  std::string lock_path = *folder + "/instance.lock";
  std::string socket_path = *folder + "/instance.sock";

  // O_NOFOLLOW refuses a lock path that is a symlink.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return start;
  int rc;
  // LOCK_NB makes contention fail at once with EWOULDBLOCK instead of waiting; only EINTR retries.
  while ((rc = ::flock(lock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    // Lock taken: hand over if the holder answers. If it does not, return without an endpoint so
    // this copy neither listens nor keeps the lock.
    if (errno == EWOULDBLOCK && hand_over(socket_path, ours)) start.handed_over = true;
    return start;  // taken but nobody answers: start on our own, without listening
  }
  auto endpoint = std::make_unique<Endpoint>(std::move(lock), std::move(on_hand_over));
  // The result of listen is not checked; the endpoint is kept for its lock even when the socket
  // could not be bound.
  endpoint->listen(socket_path);
  start.endpoint = std::move(endpoint);
  return start;
}

}  // namespace qfw::gtk
