// A shared library that is no FFGL plug-in: it exports no plugMain.
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 42; }
