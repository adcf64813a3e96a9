#include "../ai/agent/AgentWire.cpp"
