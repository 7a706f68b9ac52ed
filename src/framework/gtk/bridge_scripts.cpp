/*
 * Holds two page scripts as text and fills in the one placeholder in each. The page-world script
 * installs a frozen, non-writable global with invoke, listen and unlisten. invoke numbers each
 * call from a counter, keeps its promise callbacks in a map by that id and posts the tagged call
 * to the window. listen draws its handler number from the same counter and, once the framework
 * answers with an id, files the handler under the event name. The relay forwards each tagged call
 * to the native handler as JSON text and posts the parsed reply back under the same id.
 */
#include "framework/gtk/bridge_scripts.hpp"

namespace qfw::gtk {
namespace {

// Both halves talk through window.postMessage on the top window only: the relay accepts a call
// only when the message comes from the window itself, so a frame cannot speak for the top page.
// Each side stops its own messages so that page listeners never see the bridge's traffic.
constexpr std::string_view kPageBridge = R"JS((function () {
  "use strict";
  var NAME = "@GLOBAL@";
  var TAG = "__qfw_bridge__";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, NAME)) return;
  var seq = 0;
  var pending = new Map();
  var handlers = new Map();

  function post(message) {
    message[TAG] = "call";
    window.postMessage(message, "*");
  }

  window.addEventListener("message", function (event) {
    var data = event.data;
    if (event.source !== window || !data || typeof data !== "object") return;
    var kind = data[TAG];
    if (kind === "reply") {
      event.stopImmediatePropagation();
      var waiting = pending.get(data.id);
      if (!waiting) return;
      pending.delete(data.id);
      if (data.ok) waiting.resolve(data.value);
      else waiting.reject(String(data.error));
    } else if (kind === "event") {
      event.stopImmediatePropagation();
      var forEvent = handlers.get(data.event);
      if (!forEvent) return;
      forEvent.forEach(function (handler, id) {
        try {
          handler({ event: data.event, id: id, payload: data.payload });
        } catch (err) {
          setTimeout(function () { throw err; });
        }
      });
    }
  }, true);

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = ++seq;
      var message = { id: id, cmd: String(cmd) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) message.bytes = true;
      else message.args = args === undefined ? {} : args;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(message);
      } catch (err) {
        pending.delete(id);
        reject(String(err && err.message ? err.message : err));
      }
    });
  }

  function unlisten(event, id) {
    var forEvent = handlers.get(event);
    if (forEvent) forEvent.delete(id);
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("handler must be a function");
    return invoke("plugin:event|listen", { event: event, handler: ++seq }).then(function (id) {
      if (!handlers.has(event)) handlers.set(event, new Map());
      handlers.get(event).set(id, handler);
      return function () { return unlisten(event, id); };
    });
  }

  Object.defineProperty(window, NAME, {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten }),
    enumerable: false, configurable: false, writable: false
  });
})();
)JS";

// The relay quits unless it is in the top window and the named message handler exists. For a bytes
// call it sends only the flag, with args null. A call whose args cannot be turned into JSON is
// rejected at once without reaching native code. __qfwDeliver takes the payload as JSON text,
// parses it and posts it as an event that the page script fans out to its handlers.
constexpr std::string_view kRelay = R"JS((function () {
  "use strict";
  var TAG = "__qfw_bridge__";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers["@HANDLER@"];
  if (window.top !== window || !port) return;

  function answer(id, reply) {
    var message = { id: id, ok: !!reply.ok };
    if (reply.ok) message.value = reply.value;
    else message.error = reply.error;
    message[TAG] = "reply";
    window.postMessage(message, "*");
  }

  window.addEventListener("message", function (event) {
    var data = event.data;
    if (event.source !== window || !data || typeof data !== "object" || data[TAG] !== "call") return;
    event.stopImmediatePropagation();
    var id = data.id;
    var text;
    try {
      text = JSON.stringify({ cmd: String(data.cmd), bytes: !!data.bytes,
                              args: data.bytes ? null : data.args });
    } catch (err) {
      answer(id, { ok: false, error: String(err && err.message ? err.message : err) });
      return;
    }
    port.postMessage(text).then(function (reply) {
      answer(id, JSON.parse(reply));
    }, function (err) {
      answer(id, { ok: false, error: String(err && err.message ? err.message : err) });
    });
  }, true);

  globalThis.__qfwDeliver = function (event, payload) {
    var message = { event: event, payload: JSON.parse(payload) };
    message[TAG] = "event";
    window.postMessage(message, "*");
  };
})();
)JS";

// Only the first occurrence is replaced; text without the token comes back unchanged. Each
// template above holds its token once.
std::string replace_token(std::string_view text, std::string_view token, std::string_view value) {
  std::string out(text);
  auto at = out.find(token);
  if (at != std::string::npos) out.replace(at, token.size(), value);
  return out;
}

}  // namespace

std::string page_bridge_script(std::string_view global) {
  // The name is spliced verbatim into a JavaScript string literal, so nothing is escaped here.
  return replace_token(kPageBridge, "@GLOBAL@", global);
}

std::string relay_script() {
  // The relay looks the native handler up under the same name that kBridgeHandler gives.
  return replace_token(kRelay, "@HANDLER@", kBridgeHandler);
}

}  // namespace qfw::gtk
