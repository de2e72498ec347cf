// Keeps merovan_views a valid library while it has no windows of its own.
namespace merovan::views { void views_placeholder() {} }
