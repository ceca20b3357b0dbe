"""Stand-in for `managed_cindrals.runtime`: the names generated modules import, without the
runtime behind them."""

from types import SimpleNamespace


def _stand_in(name):
    def refuse(*_args, **_kwargs):
        raise RuntimeError(f"{name} is provided by the managed runtime; this is the stand-in from the vyr repository")

    return refuse


compile_managed_agent_async = _stand_in("compile_managed_agent_async")
compile_managed_agent_for_eval = _stand_in("compile_managed_agent_for_eval")
compile_agent_factory_for_eval_async = _stand_in("compile_agent_factory_for_eval_async")
build_managed_auth = _stand_in("build_managed_auth")
build_managed_http_app = _stand_in("build_managed_http_app")


def _stem(source):
    return source.rsplit("/", 1)[-1].rsplit(".", 1)[0]


def collect_connectors(entries):
    """The connector each (source, module) entry exports, named after its file unless it has a name."""
    connectors = []
    for source, module in entries:
        connector = getattr(module, "connector", None)
        if connector is None:
            raise TypeError(f"{source} does not export a connector")
        if getattr(connector, "name", None) is None:
            connector.name = _stem(source)
        connectors.append(connector)
    return connectors


def collect_channels(entries):
    """The channel each (source, module) entry exports, with the channel's name (its file's stem)."""
    collected = []
    for source, module in entries:
        channel = getattr(module, "channel", None)
        if channel is None:
            raise TypeError(f"{source} does not export a channel")
        collected.append(SimpleNamespace(name=_stem(source), source=source, channel=channel))
    return collected


def define_cindral(**options):
    return SimpleNamespace(**options)


def define_identity(**options):
    return SimpleNamespace(**options)


def define_memory(**options):
    return SimpleNamespace(**options)


def MemoryLayer(**options):  # noqa: N802 - the runtime's public name
    return SimpleNamespace(**options)


def define_sandbox(**options):
    return SimpleNamespace(**options)


def define_schedule(**options):
    return SimpleNamespace(**options)


def define_mcp(servers=None, **options):
    return SimpleNamespace(kind="mcp_servers", name=None, config={"servers": dict(servers or {}), **options})


def connection(slug, owner="agent"):
    """The workspace connection an MCP server is reached through, owned by the agent or by each user."""
    return SimpleNamespace(slug=slug, owner={"type": owner})


channels = SimpleNamespace(
    slack=lambda **o: SimpleNamespace(provider="slack", **o),
    github=lambda **o: SimpleNamespace(provider="github", **o),
    linear=lambda **o: SimpleNamespace(provider="linear", **o),
)
auth = SimpleNamespace(quillmere_api_key=lambda: SimpleNamespace(kind="quillmere_api_key"))
