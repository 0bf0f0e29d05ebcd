"""Local stand-in for the management service's secret call, over plain gRPC on 127.0.0.1.

Serves "/zt.management.services.SecretService/GetSecretsByUser" from the service's own schema
(management-api/proto, compiled with grpcio-tools into a temporary directory on first use). A call must carry
"authorization: Token <token>" with a token the fake was given; any other is refused with UNAUTHENTICATED, as the
service does. The secrets it answers with are the stored secrets of its user (each token's, alike). `peers` holds
the client's address of each call: the calls of one channel share its connection, so its address.
"""
from __future__ import annotations

import importlib
import sys
import tempfile
import threading
from concurrent import futures
from pathlib import Path
from typing import Any, Sequence

import grpc
from google.protobuf import struct_pb2

PROTO_DIR = Path(__file__).resolve().parents[2] / "management-api" / "proto"
_compiled: tuple[Any, Any, Any] | None = None
_compile_lock = threading.Lock()


def _modules() -> tuple[Any, Any, Any]:
    """models_pb2, services_pb2 and services_pb2_grpc, compiled once per process."""
    global _compiled
    with _compile_lock:
        if _compiled is None:
            from grpc_tools import protoc
            import grpc_tools
            out = tempfile.mkdtemp(prefix="management-proto-")
            well_known = str(Path(grpc_tools.__file__).parent / "_proto")
            for name in ("models", "services"):
                status = protoc.main(["protoc", f"-I{PROTO_DIR}", f"-I{well_known}", f"--python_out={out}",
                                      f"--grpc_python_out={out}", str(PROTO_DIR / "zt" / "management" / f"{name}.proto")])
                if status != 0:
                    raise RuntimeError(f"protoc failed on {name}.proto")
            sys.path.insert(0, out)
            _compiled = (importlib.import_module("zt.management.models_pb2"),
                         importlib.import_module("zt.management.services_pb2"),
                         importlib.import_module("zt.management.services_pb2_grpc"))
        return _compiled


def exchange_secret(secret_id: str, credential: dict[str, str]) -> Any:
    """A stored exchange secret as the service keeps it: values "type" = "exchange" and "data" = the credential."""
    models, _, _ = _modules()
    record = models.SecretWithValue()
    record.secret.id = secret_id
    record.secret.name = f"{credential.get('exchange', '')} key"
    record.values["type"].string_value = "exchange"
    data = struct_pb2.Struct()
    data.update(credential)
    record.values["data"].struct_value.CopyFrom(data)
    return record


class FakeManagement:
    """The secret service of one user; `calls` holds the authorization metadata of each call received, `peers` the
    address each came from ("ipv4:127.0.0.1:PORT")."""

    def __init__(self, token: str, secrets: list[Any], *, more_tokens: Sequence[str] = ()) -> None:
        self.token = token
        self.tokens = {f"Token {accepted}" for accepted in (token, *more_tokens)}
        self.secrets = secrets
        self.calls: list[str] = []
        self.peers: list[str] = []
        self._server: grpc.Server | None = None
        self.port = 0

    @property
    def address(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def __enter__(self) -> FakeManagement:
        _, services, services_grpc = _modules()
        fake = self

        class SecretService(services_grpc.SecretServiceServicer):
            def GetSecretsByUser(self, request: Any, context: grpc.ServicerContext) -> Any:  # noqa: N802
                authorization = dict(context.invocation_metadata()).get("authorization", "")
                fake.calls.append(authorization)
                fake.peers.append(context.peer())
                if authorization not in fake.tokens:
                    context.abort(grpc.StatusCode.UNAUTHENTICATED, "invalid token")
                return services.GetSecretsByUserResponse(secrets=fake.secrets)

        self._server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
        services_grpc.add_SecretServiceServicer_to_server(SecretService(), self._server)
        self.port = self._server.add_insecure_port("127.0.0.1:0")
        self._server.start()
        return self

    def __exit__(self, *exc: object) -> None:
        if self._server is not None:
            self._server.stop(grace=None)
