"""What the clients of the benchmarks (bench/) and the tools (tools/) share: the HTTP clients
(client), the simulated fleet and its project (fleet), event streams (streams), the Gain write
load (writes), and figures of the service process and of a run (figures).

A script imports it with the folder tools/ of the repository on its path, e.g. from bench/x/:

    sys.dont_write_bytecode = True
    HERE = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
    from zelto_client.client import Client  # noqa: E402

Shell scripts use the fleet set-up through tools/service-common.sh (`fleet ...`).
"""
