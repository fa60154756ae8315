#include "operator/status_page.h"

namespace vt {
namespace {

constexpr char kPage[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>VTServer</title>
<style>
  :root { color-scheme: light; --line: #d0d5dc; --dim: #5b6470; --ok: #1a7f37; --bad: #b42318; }
  * { box-sizing: border-box; }
  body { margin: 0; font: 15px/1.4 system-ui, sans-serif; color: #1c2128; background: #f6f8fa; }
  header { padding: 12px 16px; background: #24292f; color: #fff; }
  header h1 { margin: 0; font-size: 18px; }
  #server { margin-top: 4px; color: #d0d7de; overflow-wrap: anywhere; }
  main { padding: 12px 16px; display: grid; gap: 12px; grid-template-columns: 1fr 1fr; }
  section { background: #fff; border: 1px solid var(--line); border-radius: 6px; padding: 10px 12px;
            min-width: 0; }
  section.wide { grid-column: 1 / -1; }
  h2 { margin: 0 0 8px; font-size: 15px; }
  table { border-collapse: collapse; width: 100%; }
  th, td { text-align: left; padding: 4px 8px 4px 0; border-bottom: 1px solid var(--line);
           white-space: nowrap; }
  th { color: var(--dim); font-weight: 600; }
  .scroll { overflow-x: auto; }
  .ok { color: var(--ok); } .bad { color: var(--bad); } .dim { color: var(--dim); }
  dl { margin: 0; display: grid; grid-template-columns: auto 1fr; gap: 2px 12px; }
  dt { color: var(--dim); } dd { margin: 0; }
  svg { width: 100%; height: 120px; display: block; }
  #state { font-size: 13px; color: var(--dim); padding: 0 16px 12px; }
  @media (max-width: 700px) {
    main { grid-template-columns: 1fr; padding: 8px; }
    body { font-size: 14px; }
  }
</style>
</head>
<body>
<header>
  <h1>VTServer</h1>
  <div id="server">…</div>
</header>
<main>
  <section class="wide">
    <h2>Sessions <span id="session-count" class="dim"></span></h2>
    <div class="scroll">
      <table id="sessions">
        <thead><tr><th>Id</th><th>Address</th><th>Name</th><th>Command</th><th>Status</th>
          <th>Connected since</th><th>Idle</th><th>Transport</th></tr></thead>
        <tbody id="session-rows"></tbody>
      </table>
    </div>
  </section>
  <section>
    <h2>Key</h2>
    <dl id="key"></dl>
  </section>
  <section>
    <h2>Login guard</h2>
    <dl id="guard"></dl>
  </section>
  <section>
    <h2>Networks with their share spent</h2>
    <dl id="shares"></dl>
  </section>
  <section>
    <h2>Errors</h2>
    <dl id="errors"></dl>
  </section>
  <section>
    <h2>TLS</h2>
    <dl id="tls"></dl>
  </section>
  <section>
    <h2>HTTP view</h2>
    <dl id="http"></dl>
  </section>
  <section class="wide">
    <h2>Requests per second, last 10 minutes <span id="rate" class="dim"></span></h2>
    <svg id="chart" viewBox="0 0 600 120" preserveAspectRatio="none" role="img"
         aria-label="requests and errors per second">
      <polyline id="chart-line" fill="none" stroke="#0969da" stroke-width="2"
                vector-effect="non-scaling-stroke" points=""></polyline>
      <polyline id="chart-errors" fill="none" stroke="#b42318" stroke-width="2"
                vector-effect="non-scaling-stroke" points=""></polyline>
    </svg>
    <div class="dim" id="chart-scale"></div>
  </section>
</main>
<div id="state">loading…</div>
<script>
"use strict";
const byId = (id) => document.getElementById(id);
const kWindow = 600;  // seconds shown in the chart

// Direction controls (U+202E and the rest), zero-width and other invisible
// characters, and control characters, shown as \u{...} so that a name
// cannot hide or reorder what is shown around it.
const kInvisible = /[\u0000-\u001f\u007f-\u009f\u00ad\u034f\u061c\u115f\u1160\u17b4\u17b5\u180b-\u180f\u200b-\u200f\u2028-\u202e\u2060-\u206f\u3164\ufe00-\ufe0f\ufeff\uffa0\ufff0-\ufffb\u{e0000}-\u{e0fff}]/gu;
function visible(value) {
  return String(value).replace(/\\/g, "\\\\").replace(kInvisible, (c) =>
      "\\u{" + c.codePointAt(0).toString(16).toUpperCase().padStart(4, "0") + "}");
}

function duration(seconds) {
  seconds = Math.max(0, Math.floor(seconds));
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds / 3600) % 24,
        m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  if (d > 0) return d + "d " + h + "h " + m + "m";
  if (h > 0) return h + "h " + m + "m";
  if (m > 0) return m + "m " + s + "s";
  return s + "s";
}

function text(element, value, className) {
  element.textContent = visible(value);
  if (className !== undefined) element.className = className;
  return element;
}

function fill(list, pairs) {
  list.replaceChildren();
  for (const [name, value, className] of pairs) {
    list.append(text(document.createElement("dt"), name),
                text(document.createElement("dd"), value, className || ""));
  }
}

function showServer(status) {
  const s = status.server;
  const where = s.address + ":" + (s.bound_port || s.port);
  const state = s.listening ? "listening" : "not listening (" + (s.not_listening_because || "") + ")";
  byId("server").textContent = visible(where + " · " + s.host_name + " · up " +
      duration(s.uptime_seconds) + " · " + state + " · version " + s.version);
}

function showKey(status) {
  const names = {driver_port: "Driver port", usb_interface: "USB interface"};
  const pairs = [];
  for (const [path, state] of Object.entries(status.key || {})) {
    let value = "not yet known", className = "dim";
    if (state.reachable === true) { value = "reaches the key"; className = "ok"; }
    if (state.reachable === false) {
      value = "does not reach the key" + (state.why ? " (" + state.why + ")" : "");
      className = "bad";
    }
    pairs.push([names[path] || path, value, className]);
  }
  if (pairs.length === 0) pairs.push(["Key", "not watched", "dim"]);
  fill(byId("key"), pairs);
}

function showGuard(status) {
  const g = status.login_guard;
  fill(byId("guard"), [
    ["Penalised now", String(g.penalised_now)],
    ["Addresses tracked", String(g.addresses_tracked)],
    ["Refusals", String(g.refusals)],
    ["Penalised requests", String(g.penalised_requests)],
    ["Penalties started", String(g.penalties_started)],
    ["Connections refused", String(g.connections_refused)],
  ]);
}

// The networks whose share of the login guard's budget is spent: at most ten
// by name, the rest counted.
function showShares(status) {
  const shares = status.login_guard.network_shares;
  const full = status.login_guard.table_full;
  const pairs = shares.spent_networks.map((network) => [network, "spent", "bad"]);
  if (shares.spent_not_named > 0) pairs.push(["Others", String(shares.spent_not_named), "bad"]);
  if (pairs.length === 0) pairs.push(["Networks", "none spent", "dim"]);
  pairs.push(["Refused for want of a share", String(shares.requests_refused)]);
  pairs.push(["Newcomers the full table refused", String(full.refused)]);
  pairs.push(["Newcomers let through untracked", String(full.asked)]);
  fill(byId("shares"), pairs);
}

// "clear", "TLS", or "TLS · " and the client certificate's subject.
function transport(s) {
  if (s.transport !== "tls") return "clear";
  return s.client_certificate ? "TLS · " + s.client_certificate : "TLS";
}

function showSessions(sessions) {
  const rows = [];
  for (const s of sessions) {
    const tr = document.createElement("tr");
    tr.className = "session";
    for (const value of [s.id, s.address, s.name, s.command, s.status,
                         s.connected_since.replace("T", " ").replace("Z", " UTC"),
                         duration(s.idle_seconds), transport(s)]) {
      tr.append(text(document.createElement("td"), String(value)));
    }
    rows.push(tr);
  }
  byId("session-rows").replaceChildren(...rows);
  byId("session-count").textContent = "(" + sessions.length + ")";
}

function sum(object) {
  return Object.values(object || {}).reduce((a, b) => a + b, 0);
}

function showErrors(status) {
  const c = status.counters;
  fill(byId("errors"), [
    ["Invalid frames", String(sum(c.invalid_frames)), sum(c.invalid_frames) ? "bad" : ""],
    ["Logins refused", String(c.logins.refused)],
    ["Logins accepted", String(c.logins.accepted)],
    ["Connections accepted", String(c.connections_accepted)],
  ]);
}

function portState(section) {
  if (!section) return ["not configured", "dim"];
  if (section.listening) return ["listening on port " + section.bound_port, "ok"];
  return ["not listening (" + (section.not_listening_because || "") + ")", "bad"];
}

function showTls(status) {
  const t = status.tls;
  if (!t || (!t.listening && !t.not_listening_because && !t.handshakes)) {
    fill(byId("tls"), [["TLS port", "off", "dim"]]);
    return;
  }
  const [state, className] = portState(t);
  fill(byId("tls"), [
    ["TLS port", state, className],
    ["Handshakes", String(t.handshakes)],
    ["Failed handshakes", String(sum(t.handshake_failures)),
     sum(t.handshake_failures) ? "bad" : ""],
    ["Client certificates", t.client_certificates_required ? "required" : "not required"],
  ]);
}

function showHttp(status) {
  const h = status.http;
  if (!h || !h.listen) {
    fill(byId("http"), [["HttpListen", "off", "dim"]]);
    return;
  }
  const [state, className] = portState(h);
  fill(byId("http"), [
    [h.listen, state, className],
    ["TLS", h.tls ? "on" : "off"],
    ["Basic authentication", h.authentication ? "on" : "off"],
  ]);
}

// The server keeps the last 10 minutes, so the chart is full from the start.
function chart(status) {
  const h = status.history || {step_seconds: 5, requests_per_second: [], errors_per_second: []};
  const step = h.step_seconds;
  const requests = h.requests_per_second, errors = h.errors_per_second;
  const top = Math.max(1, ...requests, ...errors);
  const line = (rates) => rates.map((rate, i) =>
      ((kWindow - (rates.length - 1 - i) * step) / kWindow * 600).toFixed(1) + "," +
      (118 - rate / top * 114).toFixed(1)).join(" ");
  byId("chart-line").setAttribute("points", line(requests));
  byId("chart-errors").setAttribute("points", line(errors));
  const last = requests.length ? requests[requests.length - 1] : 0;
  const lastErrors = errors.length ? errors[errors.length - 1] : 0;
  byId("rate").textContent = "(now " + last.toFixed(1) + ", errors " + lastErrors.toFixed(1) + ")";
  byId("chart-scale").textContent = "top of the chart: " + top.toFixed(1) +
      " per second; blue: requests, red: errors; " + requests.length * step + " s kept";
}

// From the origin alone: opened as https://user:password@host/, the page's
// own address holds credentials, and fetch refuses any address made from it.
// The browser answers the challenge from what it kept when the page loaded.
async function getJson(path) {
  const answer = await fetch(new URL(path, location.origin), {cache: "no-store"});
  if (!answer.ok) throw new Error(path + ": " + answer.status);
  return answer.json();
}

async function refresh() {
  try {
    const [status, sessions] = await Promise.all([getJson("/api/status"),
                                                  getJson("/api/sessions")]);
    showServer(status);
    showKey(status);
    showGuard(status);
    showShares(status);
    showErrors(status);
    showTls(status);
    showHttp(status);
    showSessions(sessions.sessions);
    chart(status);
    byId("state").textContent = "updated " + new Date().toLocaleTimeString();
  } catch (error) {
    byId("state").textContent = "cannot reach the server: " + error.message;
  }
}

refresh();
setInterval(refresh, 2000);
</script>
</body>
</html>
)PAGE";

}  // namespace

const std::string& StatusPage() {
  static const std::string page(kPage);
  return page;
}

}  // namespace vt
