#pragma once
// The operations of App as the page reaches them: window.App.<name>(...)
// with positional arguments, answered with the JSON form of the result. The
// wizard's five, the start-up check of this Mac, then the four the summary
// adds.

#include <vector>

#include "app.h"
#include "shell.h"

namespace quorvane {

// The bindings refer to `app`, which must outlive every call.
std::vector<shell::Binding> bindApp(App& app);

}  // namespace quorvane
