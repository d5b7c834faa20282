// A library with plug-in entry points but no API version text.
extern "C" __attribute__((visibility("default"))) int initializePlugin(void*) { return 0; }
extern "C" __attribute__((visibility("default"))) int uninitializePlugin(void*) { return 0; }
