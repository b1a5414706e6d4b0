// A quiet note: a small line at the bottom of the stage that tells the user
// something happened without asking for anything, and leaves by itself.

const SHOWN_MS = 7000;

export function quietNote(text: string): void {
  const note = document.createElement('div');
  note.className = 'quiet-note';
  note.setAttribute('role', 'status');
  note.textContent = text;
  note.addEventListener('click', () => note.remove());
  document.body.appendChild(note);
  setTimeout(() => note.remove(), SHOWN_MS);
}
