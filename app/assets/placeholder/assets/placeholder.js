// Stand-in page of a build without the UI: shows that the bridge answers and that events arrive.
const bridge = window.webkit?.messageHandlers?.ferrolune;
const status = document.getElementById('status');

async function invoke(cmd, args = {}) {
  if (bridge) return JSON.parse(await bridge.postMessage(JSON.stringify({ cmd, args })));
  const token = new URLSearchParams(location.search).get('token') ?? '';
  const response = await fetch(`/api/invoke/${cmd}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Ferrolune-Token': token },
    body: JSON.stringify(args),
  });
  if (!response.ok) throw new Error(await response.text());
  return response.json();
}

let events = 0;
function onEvent(name) {
  events += 1;
  document.title = `Ferrolune (${events} events, last ${name})`;
}
const queued = window.__ferroluneQueue ?? [];
window.__ferroluneEmit = onEvent;
for (const [name] of queued.splice(0)) onEvent(name);

invoke('get_tree_summary')
  .then((summary) => {
    status.textContent = `The backend answers: ${JSON.stringify(summary)}`;
  })
  .catch((error) => {
    status.textContent = `The backend answered with an error: ${error.message}`;
  });
