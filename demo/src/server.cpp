/*
 * Runs the panel's HTTP server with libsoup on the GLib loop. listen() binds each requested port
 * and records the real ones; after that each request goes through on_request into handle, which
 * routes by path prefix. /__control/ and /__test/ requests must pass the Host and Origin rules;
 * all other requests are logged, dropped while a switch is down, then served as API or page.
 * Switch states, the request log, test control state and the last frame report are members shared
 * by all handlers. A result request with no answer yet is held in waiters_ until a posted result,
 * its timeout or the client leaving ends it.
 */
#include "server.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

namespace qvdemo {
namespace {

// Enough for any test run; a long `./dev run` keeps only the latest requests.
constexpr std::size_t kRequestLogLimit = 5000;
// Upper bound of a wait for a task's result.
constexpr unsigned kMaxWaitMs = 10000;

// Request headers worth seeing in the log: what decides caching and who sent the request.
// Credentials (Cookie, Authorization) are left out on purpose.
constexpr std::array<const char*, 10> kLoggedHeaders = {
    "cache-control", "pragma",  "sec-fetch-mode", "sec-fetch-dest",    "sec-fetch-site",
    "origin",        "referer", "if-none-match",  "if-modified-since", "user-agent"};

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kScript = "application/javascript; charset=utf-8";

// Texts that come from outside (paths, page addresses, header values) may be any bytes; they must
// not make the JSON writer throw.
std::string dump(const Json& value) {
  // -1 gives compact output with no indentation, and the replace handler writes U+FFFD for invalid
  // UTF-8 instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text, so a prefix longer than the text simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

std::int64_t now_ms() {
  // g_get_real_time gives wall-clock microseconds; the TestControl calls and the frame report get
  // milliseconds.
  return g_get_real_time() / 1000;
}

void respond(SoupServerMessage* msg, guint status, std::string_view type, std::string_view body,
             const char* cache_control = "no-store") {
  // Each response defaults to Cache-Control no-store; page routes pass no-cache instead.
  soup_server_message_set_status(msg, status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", cache_control);
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  // libsoup wants a NUL-terminated type, which a string_view need not be. SOUP_MEMORY_COPY below
  // copies the body, so the body may point at a temporary.
  const std::string type_text(type);
  soup_server_message_set_response(msg, type_text.c_str(), SOUP_MEMORY_COPY, body.data(),
                                   body.size());
}

void respond_json(SoupServerMessage* msg, guint status, const Json& value) {
  respond(msg, status, kJson, dump(value));
}

void respond_error(SoupServerMessage* msg, guint status, std::string_view text) {
  respond_json(msg, status, Json{{"error", text}});
}

std::optional<std::string_view> request_header(SoupServerMessage* msg, const char* name) {
  const char* value =
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  if (value == nullptr) return std::nullopt;
  // A view of the header value held by the message, not a copy.
  return std::string_view(value);
}

std::string request_body(SoupServerMessage* msg) {
  // Flattening joins the body's chunks into one GBytes owned here; null data becomes an empty
  // string.
  GBytesPtr bytes(soup_message_body_flatten(soup_server_message_get_request_body(msg)));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return data == nullptr ? std::string() : std::string(data, size);
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // All-whitespace text trims to empty; " up\n" trims to "up".
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

const char* query_value(GHashTable* query, const char* key) {
  // The query table may be null, and then every key is absent.
  if (query == nullptr) return nullptr;
  return static_cast<const char*>(g_hash_table_lookup(query, key));
}

// A non-negative decimal that fits an int; nothing for anything else.
std::optional<int> parse_count(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + (*p - '0');
    // The check runs after each digit, so the value stays at most 2^31-1 before the next multiply
    // and cannot overflow. "2147483648" is refused, "2147483647" is accepted, and leading zeros
    // pass.
    if (value > 0x7fffffff) return std::nullopt;
  }
  return static_cast<int>(value);
}

std::uint16_t local_port(SoupServerMessage* msg) {
  GSocketAddress* address = soup_server_message_get_local_address(msg);
  // 0 when the local address is missing or is not an internet socket address.
  if (address == nullptr || !G_IS_INET_SOCKET_ADDRESS(address)) return 0;
  return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address));
}

// Answers nothing: the request's connection is taken from the server and closed, so the client
// sees a network error. Any HTTP answer, even an error status, would count as "reachable".
// Stealing frees the message as a side effect, which the server's own code may still touch after
// the handler returns, so the request is paused and the connection taken on the next loop turn.
void drop_connection(SoupServerMessage* msg) {
  // Pausing keeps libsoup from completing the message. The reference handed to the idle source
  // keeps it alive until the callback has run, and g_object_unref drops that reference when the
  // source is removed.
  soup_server_message_pause(msg);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* held = static_cast<SoupServerMessage*>(data);
        GObjectPtr<GIOStream> stream(soup_server_message_steal_connection(held));
        // No stream means nothing is left to close.
        if (stream) g_io_stream_close(stream.get(), nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(msg), g_object_unref);
}

Json state_json(bool api_up, bool panel_up) {
  return Json{{"api", api_up ? "up" : "down"}, {"panel", panel_up ? "up" : "down"}};
}

}  // namespace

PanelServer::PanelServer(Options options, std::string www_dir)
    : options_(std::move(options)), www_dir_(std::move(www_dir)) {}

PanelServer::~PanelServer() = default;

std::optional<std::string> PanelServer::listen() {
  // A null path registers one handler for every path; routing happens in handle.
  server_.reset(static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, nullptr)));
  soup_server_add_handler(server_.get(), nullptr, &PanelServer::on_request, this, nullptr);

  GObjectPtr<GInetAddress> address(g_inet_address_new_from_string(options_.host.c_str()));
  // g_inet_address_new_from_string parses only numeric text, which is why parse_options turned
  // localhost into 127.0.0.1.
  if (!address) return "not an address: " + options_.host;
  for (const std::uint16_t port : options_.ports) {
    GObjectPtr<GSocketAddress> socket_address(g_inet_socket_address_new(address.get(), port));
    GError* raw_error = nullptr;
    // Ports bind in order and the first failure returns at once; listeners already bound stay open
    // on server_.
    if (!soup_server_listen(server_.get(), socket_address.get(), SoupServerListenOptions{},
                            &raw_error)) {
      GErrorPtr error(raw_error);
      return "cannot listen on " + options_.host + ":" + std::to_string(port) + ": " +
             (error ? error->message : "unknown error");
    }
    // The system picks the port when 0 was asked for: the new listener is the one whose port is
    // not known yet.
    GSList* uris = soup_server_get_uris(server_.get());
    std::uint16_t bound = port;
    for (GSList* item = uris; item != nullptr; item = item->next) {
      const auto candidate =
          static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(item->data)));
      // Example: with 5173 bound and 0 asked next, the URIs carry 5173 and, say, 41234. 5173 is
      // already in ports_, so bound becomes 41234.
      if (std::find(ports_.begin(), ports_.end(), candidate) == ports_.end()) bound = candidate;
    }
    // Frees the list and unrefs each GUri it holds.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    ports_.push_back(bound);
  }
  return std::nullopt;
}

void PanelServer::on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query,
                             gpointer self) {
  auto* server = static_cast<PanelServer*>(self);
  // A C++ exception must not unwind through libsoup's C callback, so it is logged and turned into
  // a 500 here.
  try {
    server->handle(msg, query);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvane-demo-panel: %s\n", error.what());
    respond_error(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "internal error");
  }
}

void PanelServer::handle(SoupServerMessage* msg, GHashTable* query) {
  GUri* uri = soup_server_message_get_uri(msg);
  // The URI's path excludes the query string, so routes compare whole paths.
  const std::string path = g_uri_get_path(uri);
  const std::string method = soup_server_message_get_method(msg);
  const bool control = starts_with(path, "/__control/");
  const bool test = starts_with(path, "/__test/");

  // Control and test routes skip the log and the switches, so a switch never blocks the routes
  // that turn it back up.
  if (!control && !test) {
    log_request(msg, method, path, g_uri_get_query(uri));
    // With the panel down, every ordinary request is dropped, API included; with the API down,
    // only /api/ paths are dropped.
    if (!panel_up_) return drop_connection(msg);
    if (!api_up_ && starts_with(path, "/api/")) return drop_connection(msg);
  }

  if (control || test) {
    // Every method needs a loopback Host. Methods other than GET and HEAD must also carry either
    // no Origin or one of this server's own pages.
    if (!control_host_allowed(request_header(msg, "Host"), options_.host)) {
      return respond_error(msg, SOUP_STATUS_FORBIDDEN, "host not allowed");
    }
    if (method != "GET" && method != "HEAD" &&
        !control_origin_allowed(request_header(msg, "Origin"), options_.host, ports_)) {
      return respond_error(msg, SOUP_STATUS_FORBIDDEN, "origin not allowed");
    }
    return control ? handle_control(msg, method, path) : handle_test(msg, method, path, query);
  }
  if (starts_with(path, "/api/")) return handle_api(msg, method, path);
  handle_page(msg, method, path, query);
}

void PanelServer::log_request(SoupServerMessage* msg, const std::string& method,
                              const std::string& path, const char* query) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  Json logged = Json::object();
  for (const char* name : kLoggedHeaders) {
    // get_list joins repeated headers with ", "; absent headers are left out of the entry.
    if (const char* value = soup_message_headers_get_list(headers, name)) logged[name] = value;
  }
  request_log_.push_back(Json{{"method", method},
                              {"path", path},
                              {"query", query != nullptr ? query : ""},
                              {"port", local_port(msg)},
                              {"headers", std::move(logged)}});
  // The oldest entry goes first: the 5001st request pushes out the first one.
  if (request_log_.size() > kRequestLogLimit) request_log_.pop_front();
}

void PanelServer::handle_control(SoupServerMessage* msg, const std::string& method,
                                 const std::string& path) {
  if (path == "/__control/state") {
    if (method != "GET" && method != "HEAD") {
      return respond_error(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "use GET");
    }
    return respond_json(msg, SOUP_STATUS_OK, state_json(api_up_, panel_up_));
  }
  // Only the two switch paths map to a flag; the state path was answered above.
  bool* target = path == "/__control/api"     ? &api_up_
                 : path == "/__control/panel" ? &panel_up_
                                              : nullptr;
  if (target == nullptr) return respond_error(msg, SOUP_STATUS_NOT_FOUND, "not found");
  // Unknown paths already got 404, whatever their method.
  if (method != "POST") return respond_error(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "use POST");
  // Trimmed so that a body like "down\n" sent from a shell tool still counts.
  const std::string body = trimmed(request_body(msg));
  if (body != "up" && body != "down") {
    return respond_error(msg, SOUP_STATUS_BAD_REQUEST, "the body must be \"up\" or \"down\"");
  }
  *target = body == "up";
  // Answers with both switches, not just the one that changed.
  respond_json(msg, SOUP_STATUS_OK, state_json(api_up_, panel_up_));
}

void PanelServer::handle_test(SoupServerMessage* msg, const std::string& method,
                              const std::string& path, GHashTable* query) {
  const bool get = method == "GET" || method == "HEAD";
  const bool post = method == "POST";

  // The request log can be read and cleared even without --test-control; every route after the
  // next check needs that option.
  if (path == "/__test/requests" && get) {
    return respond_json(msg, SOUP_STATUS_OK, Json(request_log_));
  }
  if (path == "/__test/requests/clear" && post) {
    request_log_.clear();
    return respond_json(msg, SOUP_STATUS_OK, Json{{"ok", true}});
  }
  if (!options_.test_control) return respond_error(msg, SOUP_STATUS_NOT_FOUND, "not found");

  if (path == "/__test/agent.js" && get) {
    const auto script = read_page("agent.js");
    if (!script) return respond_error(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "agent.js missing");
    return respond(msg, SOUP_STATUS_OK, kScript, *script);
  }
  if (path == "/__test/hello" && post) {
    const int id = control_.hello(request_body(msg), now_ms());
    return respond_json(msg, SOUP_STATUS_OK, Json{{"id", id}});
  }
  if (path == "/__test/bye" && post) {
    // A body that is not a number is ignored, and the answer is ok either way.
    if (const auto agent = parse_count(trimmed(request_body(msg)).c_str())) control_.bye(*agent);
    return respond_json(msg, SOUP_STATUS_OK, Json{{"ok", true}});
  }
  if (path == "/__test/agents" && get) {
    return respond_json(msg, SOUP_STATUS_OK, control_.agents(now_ms()));
  }
  if (path == "/__test/tasks" && get) {
    const auto agent = parse_count(query_value(query, "agent"));
    // A missing or bad "after" counts as 0.
    const int after = parse_count(query_value(query, "after")).value_or(0);
    // An absent or non-numeric agent, or one that seen rejects, gets 404.
    if (!agent || !control_.seen(*agent, now_ms())) {
      return respond_error(msg, SOUP_STATUS_NOT_FOUND, "no such agent");
    }
    return respond_json(msg, SOUP_STATUS_OK, control_.tasks_for(*agent, after));
  }
  if (path == "/__test/tasks" && post) {
    std::optional<int> agent;
    // agent is optional. When absent, post_task gets none; when present but not a number, the task
    // is refused with 400.
    if (const char* named = query_value(query, "agent")) {
      agent = parse_count(named);
      if (!agent) return respond_error(msg, SOUP_STATUS_BAD_REQUEST, "agent must be a number");
    }
    const auto posted = control_.post_task(request_body(msg), agent);
    if (posted.error == TestControl::PostError::kNoSuchAgent) {
      return respond_error(msg, SOUP_STATUS_NOT_FOUND, "no such agent");
    }
    if (posted.error == TestControl::PostError::kAgentLeft) {
      return respond_error(msg, SOUP_STATUS_GONE, "the agent's page has unloaded");
    }
    return respond_json(
        msg, SOUP_STATUS_OK,
        Json{{"id", posted.id}, {"agent", posted.agent ? Json(*posted.agent) : Json(nullptr)}});
  }
  if (path == "/__test/results" && post) {
    // Parsing with exceptions off yields a discarded value for malformed JSON instead of throwing.
    const Json result = Json::parse(request_body(msg), nullptr, false);
    if (result.is_discarded() || !control_.put_result(result)) {
      return respond_error(msg, SOUP_STATUS_BAD_REQUEST, "expected {id, ok, value|error}");
    }
    // Held requests for this task are answered now rather than at their timeouts.
    answer_waiters(result.at("id").get<int>());
    return respond_json(msg, SOUP_STATUS_OK, Json{{"ok", true}});
  }
  if (starts_with(path, "/__test/results/") && get) {
    // The task id is the rest of the path, so "/__test/results/7" asks for task 7 and
    // "/__test/results/x" gets 404.
    const auto task = parse_count(path.c_str() + std::string_view("/__test/results/").size());
    if (!task) return respond_error(msg, SOUP_STATUS_NOT_FOUND, "no such task");
    if (const Json* result = control_.result(*task)) {
      return respond_json(msg, SOUP_STATUS_OK, *result);
    }
    // A missing or bad wait means the full 10000 ms; "wait=60000" is cut to 10000, and "wait=0"
    // answers 404 at once.
    const unsigned wait = std::min<unsigned>(
        parse_count(query_value(query, "wait")).value_or(kMaxWaitMs), kMaxWaitMs);
    if (wait == 0) return respond_error(msg, SOUP_STATUS_NOT_FOUND, "no result yet");
    return wait_for_result(msg, *task, wait);
  }
  if (path == "/__test/frame-report" && post) {
    Json report = Json::parse(request_body(msg), nullptr, false);
    if (report.is_discarded() || !report.is_object()) {
      return respond_error(msg, SOUP_STATUS_BAD_REQUEST, "expected a JSON object");
    }
    // Stamped with the receiving port and time; each POST replaces the previous report.
    report["port"] = local_port(msg);
    report["receivedAt"] = now_ms();
    frame_report_ = std::move(report);
    return respond_json(msg, SOUP_STATUS_OK, Json{{"ok", true}});
  }
  if (path == "/__test/frame-report" && get) {
    if (!frame_report_) return respond_error(msg, SOUP_STATUS_NOT_FOUND, "no report yet");
    return respond_json(msg, SOUP_STATUS_OK, *frame_report_);
  }
  respond_error(msg, SOUP_STATUS_NOT_FOUND, "not found");
}

void PanelServer::handle_api(SoupServerMessage* msg, const std::string& method,
                             const std::string& path) {
  // HEAD is accepted like GET.
  if (method != "GET" && method != "HEAD") {
    return respond_error(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "use GET");
  }
  if (path == "/api/v1/health") return respond_json(msg, SOUP_STATUS_OK, Json{{"ok", true}});
  if (path == "/api/v1/messages") {
    // messages.json is read from www_dir_ on every request, so edits show without a restart.
    const auto data = read_page("messages.json");
    if (!data) return respond_error(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "no messages");
    return respond(msg, SOUP_STATUS_OK, kJson, *data);
  }
  respond_error(msg, SOUP_STATUS_NOT_FOUND, "not found");
}

void PanelServer::handle_page(SoupServerMessage* msg, const std::string& method,
                              const std::string& path, GHashTable* query) {
  if (method != "GET" && method != "HEAD") {
    return respond_error(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "use GET");
  }
  if (path == "/" || path == "/index.html") {
    // The index goes through index_html, so the test agent tag follows the options.
    return respond(msg, SOUP_STATUS_OK, kHtml, index_html(), "no-cache");
  }
  if (path == "/runtime-config.js") {
    const std::string base =
        "http://" + api_authority(request_header(msg, "Host"), options_.host, local_port(msg)) +
        "/api/v1";
    const std::string script =
        "window.__APP_CONFIG__ = " + dump(Json{{"VITE_API_BASE_URL", base}}) + ";\n";
    return respond(msg, SOUP_STATUS_OK, kScript, script, "no-cache");
  }

  struct StaticFile {
    std::string_view path;
    std::string_view file;
    std::string_view type;
  };
  // Only these paths map to files, so no request path reaches any other file in www_dir_.
  static constexpr std::array<StaticFile, 3> kFiles = {{
      {"/app.js", "app.js", kScript},
      {"/app.css", "app.css", "text/css; charset=utf-8"},
      {"/favicon.svg", "favicon.svg", "image/svg+xml"},
  }};
  for (const StaticFile& file : kFiles) {
    if (path != file.path) continue;
    const auto text = read_page(file.file);
    if (!text) return respond_error(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "page file missing");
    return respond(msg, SOUP_STATUS_OK, file.type, *text, "no-cache");
  }

  if (options_.test_control && path == "/frame-host.html") {
    // child must be a nonzero port; when it is missing, the empty text fails the same way.
    const auto child =
        parse_port(query_value(query, "child") ? query_value(query, "child") : "", false);
    if (!child) return respond_error(msg, SOUP_STATUS_BAD_REQUEST, "child must be a port number");
    auto page = read_page("frame-host.html");
    if (!page) return respond_error(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "page file missing");
    const std::string marker = "{{CHILD_PORT}}";
    // The search resumes at the replacement, which holds only digits, so each marker is replaced
    // once. With child=41234, every marker becomes 41234.
    for (auto at = page->find(marker); at != std::string::npos; at = page->find(marker, at)) {
      page->replace(at, marker.size(), std::to_string(*child));
    }
    return respond(msg, SOUP_STATUS_OK, kHtml, *page, "no-cache");
  }
  if (options_.test_control && path == "/frame.html") {
    const auto page = read_page("frame.html");
    if (!page) return respond_error(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "page file missing");
    return respond(msg, SOUP_STATUS_OK, kHtml, *page, "no-cache");
  }
  respond(msg, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "Not found\n");
}

std::optional<std::string> PanelServer::read_page(std::string_view name) const {
  const std::string file = www_dir_ + "/" + std::string(name);
  // Read whole and in binary on each call, so files are served as they are on disk at request
  // time.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "quorvane-demo-panel: cannot read %s\n", file.c_str());
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string PanelServer::index_html() const {
  // A missing index still yields a page, so "/" answers 200.
  std::string page = read_page("index.html").value_or("<!doctype html><title>Missing page</title>");
  const std::string marker = "<!-- test-agent -->";
  // Only the first marker is replaced; with test control off, it is removed and the page names no
  // agent script.
  if (const auto at = page.find(marker); at != std::string::npos) {
    page.replace(at, marker.size(),
                 options_.test_control ? "<script src=\"/__test/agent.js\"></script>" : "");
  }
  return page;
}

void PanelServer::wait_for_result(SoupServerMessage* msg, int task, unsigned wait_ms) {
  // std::list keeps each Waiter's address fixed while the timeout and signal handlers hold a
  // pointer to it.
  Waiter& waiter = waiters_.emplace_back();
  waiter.owner = this;
  waiter.task = task;
  // The message is held here so it outlives the handler's return while paused.
  waiter.msg = retain(msg);
  waiter.timeout = SourceId(g_timeout_add(wait_ms, &PanelServer::on_waiter_timeout, &waiter));
  // A client that goes away while waiting takes its request with it.
  waiter.finished = SignalConnection(
      msg, g_signal_connect(msg, "finished", G_CALLBACK(&PanelServer::on_waiter_gone), &waiter));
  waiter.disconnected = SignalConnection(
      msg,
      g_signal_connect(msg, "disconnected", G_CALLBACK(&PanelServer::on_waiter_gone), &waiter));
  // While paused, the request stays open with no response until finish_waiter unpauses it.
  soup_server_message_pause(msg);
}

// Callbacks carry a raw Waiter pointer; looking it up confirms the entry still exists before it is
// used.
std::list<PanelServer::Waiter>::iterator PanelServer::find_waiter(const Waiter* waiter) {
  return std::find_if(waiters_.begin(), waiters_.end(),
                      [waiter](const Waiter& candidate) { return &candidate == waiter; });
}

void PanelServer::finish_waiter(std::list<Waiter>::iterator it, bool answer) {
  // The handlers and the timeout go first, so none of them fires again for an entry about to be
  // erased.
  it->finished.reset();
  it->disconnected.reset();
  it->timeout.reset();
  SoupServerMessage* msg = it->msg.get();
  // answer is false when the client went away, and then no response is written.
  if (answer) {
    if (const Json* result = control_.result(it->task)) {
      respond_json(msg, SOUP_STATUS_OK, *result);
    } else {
      respond_error(msg, SOUP_STATUS_NOT_FOUND, "no result yet");
    }
    soup_server_message_unpause(msg);
  }
  // The message may be in the middle of emitting the signal that brought us here: let the last
  // reference go on the next loop turn rather than under its feet.
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, it->msg.release(),
      g_object_unref);
  waiters_.erase(it);
}

void PanelServer::answer_waiters(int task) {
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    // next is taken first because finish_waiter erases the current entry.
    auto next = std::next(it);
    if (it->task == task) finish_waiter(it, true);
    it = next;
  }
}

gboolean PanelServer::on_waiter_timeout(gpointer data) {
  auto* waiter = static_cast<Waiter*>(data);
  waiter->timeout.forget();  // this source ends by returning G_SOURCE_REMOVE
  PanelServer* owner = waiter->owner;
  const auto it = owner->find_waiter(waiter);
  // A timeout still answers: with the result if it arrived meanwhile, else 404 "no result yet".
  if (it != owner->waiters_.end()) owner->finish_waiter(it, true);
  return G_SOURCE_REMOVE;
}

// Serves both the finished and the disconnected signals; the held request is let go without an
// answer.
void PanelServer::on_waiter_gone(SoupServerMessage*, gpointer data) {
  auto* waiter = static_cast<Waiter*>(data);
  PanelServer* owner = waiter->owner;
  const auto it = owner->find_waiter(waiter);
  if (it != owner->waiters_.end()) owner->finish_waiter(it, false);
}

}  // namespace qvdemo
