/*
 * Wraps GLib resources in owners that release them on destruction. It provides unique_ptr aliases
 * for objects, strings, errors, variants and byte buffers, plus move-only classes for GError
 * out-parameters, signal handler ids and main-loop source ids. The aliases adopt a reference the
 * caller already owns; only retain takes a new one. SignalConnection keeps a weak pointer on its
 * instance, so GObject clears it on finalization and the connection then skips the disconnect.
 */
#pragma once
// RAII for GLib and GObject references, signal connections and main-loop sources.

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace qfw::gtk {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference (for objects whose reference we borrow).
template <class T>
GObjectPtr<T> retain(T* object) {
  // The caller keeps its own reference; null yields an empty pointer.
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// Collects a GError out-parameter and frees it.
class ErrorSlot {
 public:
  // Pass to a GLib call that takes GError**; GLib expects the pointed-to error to be null on
  // entry, so use one slot per call.
  GError** out() { return &error_; }
  ~ErrorSlot() { GErrorFree{}(error_); }
  explicit operator bool() const { return error_ != nullptr; }
  // Empty text when no error was set.
  std::string message() const { return error_ ? error_->message : std::string(); }
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;

 private:
  GError* error_ = nullptr;
};

// A signal handler that is disconnected when its owner goes, unless the instance went first.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {
    // GObject writes null into instance_ when the object is finalized, so reset() then neither
    // disconnects nor removes the weak pointer.
    g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  // Members start empty, so the reset() inside the assignment does nothing.
  SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      reset();
      instance_ = other.instance_;
      id_ = other.id_;
      if (instance_) {
        // The weak pointer was registered at the other object's field address. It must move to
        // ours, or finalization would clear the moved-from field and leave this one dangling.
        g_object_remove_weak_pointer(G_OBJECT(instance_), &other.instance_);
        g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
      }
      other.instance_ = nullptr;
      other.id_ = 0;
    }
    return *this;
  }
  ~SignalConnection() { reset(); }
  void reset() {
    if (instance_) {
      g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
      // An id of 0 means no handler was connected.
      if (id_) g_signal_handler_disconnect(instance_, id_);
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

template <class Callback>
SignalConnection connect(gpointer instance, const char* signal, Callback callback, gpointer data) {
  // G_CALLBACK erases the type, so the callback's parameters must match the signal's, and `data`
  // must outlive the connection.
  return SignalConnection(instance, g_signal_connect(instance, signal, G_CALLBACK(callback), data));
}

// A main-loop source removed with its owner.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~SourceId() { reset(); }
  void reset() {
    // g_source_remove looks the id up in the default main context.
    if (id_) g_source_remove(id_);
    id_ = 0;
  }
  // The source removed itself (its callback returned G_SOURCE_REMOVE).
  void forget() { id_ = 0; }

 private:
  // 0 means no source, since GLib never hands out that id.
  guint id_ = 0;
};

}  // namespace qfw::gtk
