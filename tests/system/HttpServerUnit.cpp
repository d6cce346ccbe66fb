// The request tests' local HTTP server, built into this program as well.
#include "request/LocalHttpServer.cpp"
