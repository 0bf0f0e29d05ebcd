"""Local stand-in for the management service's secret store, speaking its gRPC schema (management-api/proto).

Answers zt.management.services.SecretService/GetSecretsByUser, as the real service does, only for a call whose
"authorization" metadata is "Token <token>" with a token it issued; any other call fails with UNAUTHENTICATED.
The message classes are compiled from the project's own .proto files on first use, so the fake cannot drift from
the schema the engine speaks.
"""
from __future__ import annotations

import importlib
import sys
import tempfile
import threading
from concurrent import futures
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import grpc

PROTO_ROOT = Path(__file__).resolve().parents[2] / "management-api" / "proto"
SERVICE = "zt.management.services.SecretService"
ADDRESS_VARIABLE = "MANAGEMENT_API_URL"

_compiled: tuple[Any, Any] | None = None
_compile_lock = threading.Lock()


def _messages() -> tuple[Any, Any]:
    """(models_pb2, services_pb2), compiled once per process."""
    global _compiled
    with _compile_lock:
        if _compiled is None:
            import grpc_tools
            from grpc_tools import protoc

            out = Path(tempfile.mkdtemp(prefix="management-proto-"))
            well_known = Path(grpc_tools.__file__).parent / "_proto"
            protos = [str(p.relative_to(PROTO_ROOT)) for p in sorted(PROTO_ROOT.rglob("*.proto"))]
            status = protoc.main(["protoc", f"-I{PROTO_ROOT}", f"-I{well_known}", f"--python_out={out}", *protos])
            if status != 0:
                raise RuntimeError(f"protoc failed on {protos} with status {status}")
            for package in (out / "zt", out / "zt" / "management"):
                (package / "__init__.py").touch()
            sys.path.insert(0, str(out))
            _compiled = (importlib.import_module("zt.management.models_pb2"),
                         importlib.import_module("zt.management.services_pb2"))
        return _compiled


@dataclass
class StoredSecret:
    """One secret of the store: its id and its values ("type" and "data" for an exchange secret)."""
    id: str
    values: dict[str, Any]
    email: str = "trader@example.com"
    name: str = "exchange key"


def exchange_secret(secret_id: str, exchange: str, api_key: str, api_secret: str, environment: str,
                    **extra: str) -> StoredSecret:
    """An exchange credential as the service stores it."""
    data = {"exchange": exchange, "api_key": api_key, "api_secret": api_secret, "environment": environment, **extra}
    return StoredSecret(secret_id, {"type": "exchange", "data": data})


@dataclass
class SecretCall:
    authorization: str | None


@dataclass
class FakeManagement:
    """The secret store on a gRPC server of its own threads; `secrets_by_token` maps each issued token to the
    secrets of its user."""
    secrets_by_token: dict[str, list[StoredSecret]] = field(default_factory=dict)
    calls: list[SecretCall] = field(default_factory=list)
    port: int | None = None
    _server: grpc.Server | None = None

    @property
    def address(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def _get_secrets_by_user(self, request: Any, context: grpc.ServicerContext) -> Any:
        models, services = _messages()
        metadata = dict(context.invocation_metadata())
        authorization = metadata.get("authorization")
        self.calls.append(SecretCall(authorization))
        token = authorization.removeprefix("Token ") if authorization and authorization.startswith("Token ") else None
        if token is None or token not in self.secrets_by_token:
            context.abort(grpc.StatusCode.UNAUTHENTICATED, "invalid token")
        response = services.GetSecretsByUserResponse()
        for stored in self.secrets_by_token[token]:
            record = response.secrets.add()
            record.secret.id = stored.id
            record.secret.email = stored.email
            record.secret.name = stored.name
            for key, value in stored.values.items():
                _set_value(record.values[key], value)
        return response

    def start(self) -> FakeManagement:
        _, services = _messages()
        handler = grpc.method_handlers_generic_handler(SERVICE, {
            "GetSecretsByUser": grpc.unary_unary_rpc_method_handler(
                self._get_secrets_by_user,
                request_deserializer=services.GetSecretsByUserRequest.FromString,
                response_serializer=services.GetSecretsByUserResponse.SerializeToString),
        })
        self._server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
        self._server.add_generic_rpc_handlers((handler,))
        self.port = self._server.add_insecure_port("127.0.0.1:0")
        self._server.start()
        return self

    def stop(self) -> None:
        if self._server is not None:
            self._server.stop(grace=None)
            self._server = None

    def __enter__(self) -> FakeManagement:
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()


def _set_value(target: Any, value: Any) -> None:
    if isinstance(value, dict):
        target.struct_value.update(value)
    elif isinstance(value, bool):
        target.bool_value = value
    elif isinstance(value, (int, float)):
        target.number_value = value
    elif isinstance(value, str):
        target.string_value = value
    elif value is None:
        target.null_value = 0
    else:
        target.list_value.extend(value)
