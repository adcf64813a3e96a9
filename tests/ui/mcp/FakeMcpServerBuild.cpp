#include "../../core/mcp/FakeMcpServer.cpp"
