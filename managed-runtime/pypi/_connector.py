"""Stand-in for `managed_cindrals._connector`: what each connector requires, from its servers."""


def _servers(connector):
    config = getattr(connector, "config", None)
    if not isinstance(config, dict):
        return {}
    servers = config.get("servers")
    if not isinstance(servers, dict):
        servers = config.get("mcp_servers")
    return servers if isinstance(servers, dict) else {}


def requirements_from_connectors(connectors):
    """Connector name -> its kind and the connections its servers use, by owner."""
    manifests = {}
    for connector in connectors:
        by_owner = {"agent": [], "user": []}
        for server in _servers(connector).values():
            connection = server.get("connection") if isinstance(server, dict) else None
            owner = getattr(connection, "owner", None)
            owner_type = owner.get("type") if isinstance(owner, dict) else None
            if owner_type in by_owner:
                by_owner[owner_type].append(connection.slug)
        manifests[connector.name] = {
            "kind": getattr(connector, "kind", "custom"),
            "agentConnections": by_owner["agent"],
            "userConnections": by_owner["user"],
        }
    return manifests
