// Declares one function and includes nothing, so it compiles without any header.
int on_gui();
