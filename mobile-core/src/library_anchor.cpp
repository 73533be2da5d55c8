// The shared library's own translation unit; its contents come from the
// whole-archive link of the core modules.
