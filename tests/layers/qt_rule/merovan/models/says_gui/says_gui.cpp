// A single declaration with no include, which compiles without an include path.
int says_gui();
