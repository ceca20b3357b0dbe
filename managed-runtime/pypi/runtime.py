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


def collect_connectors(entries):
    return list(entries)


def collect_channels(entries):
    return list(entries)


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


def define_mcp(**options):
    return SimpleNamespace(**options)


channels = SimpleNamespace(
    slack=lambda **o: SimpleNamespace(provider="slack", **o),
    github=lambda **o: SimpleNamespace(provider="github", **o),
    linear=lambda **o: SimpleNamespace(provider="linear", **o),
)
auth = SimpleNamespace(quillmere_api_key=lambda: SimpleNamespace(kind="quillmere_api_key"))
