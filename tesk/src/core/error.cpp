/*
 * Builds the two exception types and turns whatever was thrown back into text. `Error` keeps its
 * chain and the joined form in step, so `what()` can return a stored string without allocating.
 * The `fail_*` helpers and the FlatBuffers hook only choose which type to throw, and
 * `describe_exception` tells the types apart again at a boundary.
 */
#include "core/error.h"

#include <cstring>

namespace tesk {

Error::Error(std::string message) {
  chain_.push_back(std::move(message));
  joined_ = chain_.back();
}

Error& Error::context(std::string outer) & {
  chain_.insert(chain_.begin(), std::move(outer));
  rejoin();
  return *this;
}

Error&& Error::context(std::string outer) && {
  // `*this` is an lvalue here, so this calls the `&` overload and does not recurse.
  context(std::move(outer));
  return std::move(*this);
}

void Error::rejoin() {
  joined_.clear();
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (i) joined_ += ": ";
    joined_ += chain_[i];
  }
}

Fault::Fault(std::string message, const char* file, unsigned line)
    : message_(std::move(message)), file_(file), line_(line) {
  full_ = fmt::format("{} at {}:{}", message_, file_, line_);
}

void fail_text(std::string message) { throw Error(std::move(message)); }

// The text comes from `err`, not from `errno`: "open a" with ENOENT reads "open a: No such file or
// directory".
void fail_errno(std::string what, int err) {
  throw Error(std::strerror(err)).context(std::move(what));
}

// `e` must not be null. The derived types are caught before `std::exception`, which would
// otherwise take them all; only `Error` clears `panic`, so running out of memory counts as one.
std::string describe_exception(std::exception_ptr e, bool* panic) {
  if (panic) *panic = true;
  try {
    std::rethrow_exception(e);
  } catch (const Error& err) {
    if (panic) *panic = false;
    return err.message();
  } catch (const Fault& f) {
    return f.what();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace tesk

namespace tesk {

void fb_assert_failed(const char* expr, const char* file, int line) {
  // The macro passes the condition as source text, so the size limit is recognised by the
  // constant's name in it.
  if (std::strstr(expr, "MAX_BUFFER_SIZE")) {
    throw Error("the content outgrows the 2 GiB a FlatBuffer holds");
  }
  throw Fault(fmt::format("flatbuffers assertion failed: {} ({}:{})", expr, file, line));
}

}  // namespace tesk
