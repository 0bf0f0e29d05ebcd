// The OpenAPI document of the server and the page that renders it. The page embeds the document and its own
// script and style, so it works where no CDN is reachable and under a policy that forbids other origins.
#include "docs.hpp"

#include <string>

#include "zt_core/immortal.hpp"

namespace kestrelia::server {

namespace {

constexpr std::string_view kOpenApi = R"PAGE({
  "openapi": "3.0.3",
  "info": {
    "title": "Kestrelia Runtime Server",
    "version": "0.1.0",
    "description": "Copy trading for a live Kestrelia strategy: signed-in users create a follower whose own exchange account replays every request of the strategy, until they delete it or its drawdown from its peak equity reaches its stop-loss."
  },
  "paths": {
    "/ping": {
      "get": {
        "summary": "Health check",
        "responses": {"200": {"description": "The server is up", "content": {"text/plain": {"schema": {"type": "string", "example": "pong"}}}}}
      }
    },
    "/license": {
      "get": {
        "summary": "Licence text",
        "responses": {"200": {"description": "The licence of the software", "content": {"text/plain": {"schema": {"type": "string"}}}}}
      }
    },
    "/specs": {
      "get": {
        "summary": "This OpenAPI document",
        "responses": {"200": {"description": "The OpenAPI document", "content": {"application/json": {"schema": {"type": "object"}}}}}
      }
    },
    "/docs": {
      "get": {
        "summary": "Documentation page",
        "responses": {"200": {"description": "This document as a web page", "content": {"text/html": {"schema": {"type": "string"}}}}}
      }
    },
    "/followers": {
      "post": {
        "summary": "Follow the strategy",
        "description": "Creates the signed-in user's follower: the exchange secret stored under secret_id in the management service is fetched with the user's own token, and a live trader is built on it. A user has at most one follower.",
        "security": [{"bearerAuth": []}],
        "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/FollowerRequest"}}}},
        "responses": {
          "201": {"description": "The follower was created; one whose order stream cannot connect yet (the exchange refusing its connections or, for a while, its logins) follows its orders' updates once the stream connects", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Follower"}}}},
          "400": {"$ref": "#/components/responses/BadRequest"},
          "401": {"$ref": "#/components/responses/Unauthorized"},
          "409": {"description": "The user already follows the strategy, the follower is being created, or the user deleted it while it was being created", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}},
          "413": {"description": "The body is too large", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}},
          "422": {"description": "The management service holds no secret of the user under secret_id for the strategy's exchange; nothing was kept", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}},
          "502": {"description": "The follower could not be built: the management service or the exchange failed or could not be reached, or the exchange refuses the follower's key; nothing was kept", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}},
          "503": {"description": "Sign-in is not configured on this server, it already serves its limit of followers (KESTRELIA_SERVER_MAX_FOLLOWERS, or fewer where the process's file descriptors leave room for fewer; Retry-After: 60), or the exchange's limit on stream connections from this server gives the follower's order stream no turn within 5 seconds (Retry-After: the seconds until it would); nothing was kept", "headers": {"Retry-After": {"description": "Where the server is full: when to ask again; where the exchange's limit on connections held the follower back: the whole seconds until its stream's turn", "schema": {"type": "integer"}}}, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}}
        }
      },
      "delete": {
        "summary": "Stop following the strategy",
        "description": "Deletes the signed-in user's follower, or ends its creation still under way (that POST is answered 409). Its open orders and positions stay on the exchange.",
        "security": [{"bearerAuth": []}],
        "responses": {
          "200": {"description": "The follower was deleted, or its creation ended", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Follower"}}}},
          "401": {"$ref": "#/components/responses/Unauthorized"},
          "404": {"description": "The user has no follower", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}},
          "503": {"$ref": "#/components/responses/SignInUnavailable"}
        }
      }
    }
  },
  "components": {
    "securitySchemes": {
      "bearerAuth": {"type": "http", "scheme": "bearer", "bearerFormat": "JWT", "description": "An RS256 token of the identity provider; its subject is the user."}
    },
    "schemas": {
      "FollowerRequest": {
        "type": "object",
        "additionalProperties": false,
        "required": ["copy_trade_id", "secret_id", "stop_loss"],
        "properties": {
          "copy_trade_id": {"type": "string", "minLength": 1},
          "secret_id": {"type": "string", "minLength": 1, "description": "The identifier of the exchange secret stored in the management service"},
          "stop_loss": {"type": "number", "exclusiveMinimum": true, "minimum": 0, "maximum": 1, "description": "The largest drawdown from the peak equity, as a fraction: 0.2 stops following 20 % below the peak"}
        }
      },
      "Follower": {
        "type": "object",
        "required": ["user_id", "copy_trade_id", "stop_loss"],
        "properties": {"user_id": {"type": "string"}, "copy_trade_id": {"type": "string"}, "stop_loss": {"type": "number"}}
      },
      "Error": {"type": "object", "required": ["error"], "properties": {"error": {"type": "string"}}}
    },
    "responses": {
      "BadRequest": {"description": "The body is not valid JSON or breaks a rule", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}},
      "Unauthorized": {"description": "The bearer token is missing, expired, from another issuer or not validly signed", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}},
      "SignInUnavailable": {"description": "Sign-in is not configured on this server", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}}
    }
  }
})PAGE";

constexpr std::string_view kPageHead = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<title>Kestrelia Runtime Server</title>
<style>
body { font-family: system-ui, sans-serif; margin: 2rem auto; max-width: 60rem; padding: 0 1rem; color: #1d2330; }
h1 { margin-bottom: 0.2rem; }
.version { color: #667; }
.operation { border: 1px solid #d5dae3; border-radius: 6px; margin: 1rem 0; padding: 0.6rem 1rem; }
.method { display: inline-block; min-width: 4.5rem; font-weight: bold; text-transform: uppercase; }
.method.get { color: #1b6ac9; } .method.post { color: #18864b; } .method.delete { color: #c0392b; }
.path { font-family: monospace; font-size: 1.05rem; }
.lock { color: #a66; font-size: 0.9rem; margin-left: 0.5rem; }
table { border-collapse: collapse; margin: 0.4rem 0; }
td, th { border: 1px solid #e1e5ec; padding: 0.2rem 0.6rem; text-align: left; vertical-align: top; }
pre { background: #f4f6f9; padding: 0.6rem; overflow-x: auto; }
</style>
</head>
<body data-state="loading">
<main id="docs"><noscript>This page needs JavaScript; the raw document is at /specs.</noscript></main>
<script type="application/json" id="openapi">)PAGE";

// Builds the page with DOM calls only (textContent), never from HTML strings.
constexpr std::string_view kPageTail = R"PAGE(</script>
<script>
(function () {
  "use strict";
  window.addEventListener("error", function () { document.body.dataset.state = "error"; });
  function el(tag, text, cls) {
    var node = document.createElement(tag);
    if (text !== undefined && text !== null) node.textContent = String(text);
    if (cls) node.className = cls;
    return node;
  }
  function resolve(api, ref) {
    return ref.replace(/^#\//, "").split("/").reduce(function (at, key) { return at && at[key]; }, api);
  }
  function schemaTable(api, schema) {
    if (schema && schema.$ref) schema = resolve(api, schema.$ref);
    var props = (schema && schema.properties) || {};
    var required = (schema && schema.required) || [];
    var table = el("table");
    var head = el("tr");
    ["field", "type", "required", "description"].forEach(function (h) { head.appendChild(el("th", h)); });
    table.appendChild(head);
    Object.keys(props).forEach(function (name) {
      var row = el("tr");
      row.appendChild(el("td", name, "path"));
      row.appendChild(el("td", props[name].type || ""));
      row.appendChild(el("td", required.indexOf(name) >= 0 ? "yes" : "no"));
      row.appendChild(el("td", props[name].description || ""));
      table.appendChild(row);
    });
    return table;
  }
  function operation(api, path, method, op) {
    var box = el("section", null, "operation");
    var title = el("h3");
    title.appendChild(el("span", method, "method " + method));
    title.appendChild(el("span", path, "path"));
    if (op.security && op.security.length) title.appendChild(el("span", "bearer token", "lock"));
    box.appendChild(title);
    box.appendChild(el("p", op.summary));
    if (op.description) box.appendChild(el("p", op.description));
    var body = op.requestBody && op.requestBody.content && op.requestBody.content["application/json"];
    if (body) {
      box.appendChild(el("h4", "Request body (application/json)"));
      box.appendChild(schemaTable(api, body.schema));
    }
    box.appendChild(el("h4", "Responses"));
    var list = el("table");
    Object.keys(op.responses || {}).forEach(function (code) {
      var response = op.responses[code];
      if (response.$ref) response = resolve(api, response.$ref);
      var row = el("tr");
      row.appendChild(el("td", code));
      row.appendChild(el("td", response.description));
      list.appendChild(row);
    });
    box.appendChild(list);
    return box;
  }
  var api = JSON.parse(document.getElementById("openapi").textContent);
  var root = document.getElementById("docs");
  root.textContent = "";
  root.appendChild(el("h1", api.info.title));
  root.appendChild(el("div", "Version " + api.info.version, "version"));
  root.appendChild(el("p", api.info.description));
  Object.keys(api.paths).forEach(function (path) {
    Object.keys(api.paths[path]).forEach(function (method) {
      root.appendChild(operation(api, path, method, api.paths[path][method]));
    });
  });
  var raw = el("details");
  raw.appendChild(el("summary", "OpenAPI document"));
  raw.appendChild(el("pre", JSON.stringify(api, null, 2)));
  root.appendChild(raw);
  document.body.dataset.state = "rendered";
})();
</script>
</body>
</html>
)PAGE";

// The document may not end the script element it sits in.
std::string embeddable(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/')
      out += "<\\";
    else
      out += json[i];
  }
  return out;
}

}  // namespace

std::string_view openapi_document() { return kOpenApi; }

std::string_view docs_page() {
  static const zt_core::Immortal<std::string> page{std::string{kPageHead} + embeddable(kOpenApi) +
                                                    std::string{kPageTail}};
  return *page;
}

std::string_view docs_content_security_policy() {
  return "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string_view license_text() {
  return "Kestrelia is proprietary software. Copyright the Kestrelia authors. All rights reserved.\n"
         "Use, copying and distribution are allowed only under a written agreement with the authors.\n";
}

}  // namespace kestrelia::server
