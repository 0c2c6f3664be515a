// "Open in desktop": asks the daemon's local actions server to clone the asset, and shows the
// answer's status and body under the asset.
const ACTIONS_URL = 'http://127.0.0.1:17236/clone_asset';

async function openInDesktop(button) {
  const answer = button.parentElement.querySelector('.answer');
  answer.hidden = false;
  answer.className = 'answer pending';
  answer.textContent = 'asking the desktop companion...';
  try {
    const res = await fetch(ACTIONS_URL, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: button.dataset.title, serverUrl: window.location.origin + '/query' }),
    });
    const body = await res.text();
    answer.className = res.ok ? 'answer ok' : 'answer failed';
    answer.textContent = `${res.status} ${res.statusText}\n${body}`;
  } catch (err) {
    answer.className = 'answer failed';
    answer.textContent = `the desktop companion did not answer: ${err.message}`;
  }
}

document.addEventListener('click', (event) => {
  const button = event.target.closest('button.open');
  if (button) openInDesktop(button);
});
