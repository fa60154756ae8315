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
  <section class="wide">
    <h2>Requests per second, last 10 minutes <span id="rate" class="dim"></span></h2>
    <svg id="chart" viewBox="0 0 600 120" preserveAspectRatio="none" role="img"
         aria-label="requests per second">
      <polyline id="chart-line" fill="none" stroke="#0969da" stroke-width="2"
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
const samples = [];   // {at: seconds, total: requests so far}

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
  element.textContent = value;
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
  byId("server").textContent = where + " · " + s.host_name + " · up " +
      duration(s.uptime_seconds) + " · " + state + " · version " + s.version;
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

function chart(status) {
  const requests = status.counters.requests;
  const now = performance.now() / 1000;
  samples.push({at: now, total: requests.command_set + requests.legacy});
  while (samples.length > 2 && samples[0].at < now - kWindow - 5) samples.shift();
  const rates = [];
  for (let i = 1; i < samples.length; ++i) {
    const span = samples[i].at - samples[i - 1].at;
    if (span > 0) {
      rates.push({at: samples[i].at,
                  rate: Math.max(0, samples[i].total - samples[i - 1].total) / span});
    }
  }
  const top = Math.max(1, ...rates.map((r) => r.rate));
  byId("chart-line").setAttribute("points", rates.map((r) =>
      ((r.at - (now - kWindow)) / kWindow * 600).toFixed(1) + "," +
      (118 - r.rate / top * 114).toFixed(1)).join(" "));
  const last = rates.length ? rates[rates.length - 1].rate : 0;
  byId("rate").textContent = "(now " + last.toFixed(1) + ")";
  byId("chart-scale").textContent = "top of the chart: " + top.toFixed(1) + " per second";
}

async function getJson(path) {
  const answer = await fetch(path, {cache: "no-store"});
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
