"""A TNS server for tests: the server side of the packet layer, the TTC
negotiation and the calls, one module per layer (see README.md)."""
