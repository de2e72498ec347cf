#include "merovan/views/widgets/window_post.h"

#include "merovan/views/widgets/ui_thread.h"

namespace merovan {

void WindowPost::operator()(std::function<void()> fn) const
{
    if (!open_ || !fn)
        return;
    // The flag only changes on the UI thread, so the test there cannot race the close.
    UiThread::post([open = open_, fn = std::move(fn)] {
        if (open->load())
            fn();
    });
}

}  // namespace merovan
