"""Stand-in for `managed_cindrals._channel`: the manifest each channel deploys with."""


def _manifest(name, channel):
    provider = getattr(channel, "provider", "http")
    if provider == "slack":
        return {
            "name": name,
            "provider": "slack",
            "transport": "trigger_server",
            "autoReply": True,
            # The platform sets the Slack app up with its own scopes; a channel asks for none.
            "requiredPermissions": [],
            "requiredEnv": [],
            "providerConfig": {
                "app": {"name": getattr(channel, "name", None)},
                "triggerOnAllMessages": False,
                "allowBotTriggers": False,
            },
        }
    if provider in ("github", "linear"):
        return {
            "name": name,
            "provider": provider,
            "eventsPath": f"/channels/{name}/events",
            "agentConnections": [f"vyr/{provider}-token"],
            "providerConfig": {"events": list(getattr(channel, "events", []))},
        }
    return {"name": name, "provider": provider}


def requirements_from_channels(channels):
    """Channel name -> its manifest."""
    return {entry.name: _manifest(entry.name, entry.channel) for entry in channels}
