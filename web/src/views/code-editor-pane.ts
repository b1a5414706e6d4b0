// The code studio's editor: the open file, saving it, and the workspace's
// unified diff in place of the editor.

import { byId, escapeHtml } from '../html';
import { fetchJSON } from '../net';
import { appState } from '../state';

const NO_DIFF = 'No uncommitted git diff for this workspace.';

export const EDITOR_PANE_HTML = `
    <header class="code-pane-head">
      <span id="code-active-file" class="code-active-file">No file open</span>
      <span class="code-head-tools">
        <span id="code-save-note" class="code-save-note"></span>
        <button id="code-diff-btn" class="btn btn-xs" type="button">Unified Diff</button>
        <button id="code-save-btn" class="btn primary btn-xs" type="button">Save File</button>
      </span>
    </header>
    <textarea id="code-editor" class="code-editor" spellcheck="false" wrap="off" autocomplete="off"
      autocapitalize="off" placeholder="// Select a file from the left tree to inspect or edit…"></textarea>
    <div id="code-diff-view" class="code-diff-view" hidden></div>`;

export interface EditorPane {
  openFile(path: string): Promise<void>;
  /** The full path of the open file; empty when none is open. */
  activeFile(): string;
}

export interface EditorPaneDeps {
  /** Runs after a file was opened, so the tree marks it. */
  onOpened(): void;
  /** Runs after a save, so the git status follows. */
  onSaved(): void;
}

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** One line of a unified diff as markup, styled by its kind. */
export function diffLineHtml(line: string): string {
  let kind = '';
  if (line.startsWith('+') && !line.startsWith('+++')) kind = 'add';
  else if (line.startsWith('-') && !line.startsWith('---')) kind = 'del';
  else if (line.startsWith('@@') || line.startsWith('diff ')) kind = 'hunk';
  const cls = kind ? `diff-line diff-${kind}` : 'diff-line';
  return `<div class="${cls}">${escapeHtml(line) || ' '}</div>`;
}

/** Wires the pane drawn from EDITOR_PANE_HTML. */
export function buildEditorPane(deps: EditorPaneDeps): EditorPane {
  const activeLabel = byId('code-active-file');
  const saveNote = byId('code-save-note');
  const diffBtn = byId<HTMLButtonElement>('code-diff-btn');
  const editor = byId<HTMLTextAreaElement>('code-editor');
  const diffView = byId('code-diff-view');

  let activeFile = '';
  let diffMode = false;
  let diffSeq = 0;

  function setDiffMode(on: boolean): void {
    diffMode = on;
    editor.hidden = on;
    diffView.hidden = !on;
    diffBtn.classList.toggle('accent', on);
  }

  async function openFile(path: string): Promise<void> {
    let res: { content: string; path: string };
    try {
      res = await fetchJSON(`/api/workspace/file?path=${encodeURIComponent(path)}`);
    } catch (err) {
      alert(`Failed to open file: ${message(err)}`);
      return;
    }
    activeFile = res.path;
    activeLabel.textContent = res.path;
    activeLabel.title = res.path;
    saveNote.textContent = '';
    editor.value = res.content;
    editor.scrollTop = 0;
    if (diffMode) setDiffMode(false);
    deps.onOpened();
  }

  async function save(): Promise<void> {
    if (!activeFile) return;
    saveNote.textContent = '';
    try {
      await fetchJSON('/api/workspace/file', {
        method: 'POST',
        body: JSON.stringify({ path: activeFile, content: editor.value }),
      });
    } catch (err) {
      // The user must not walk away believing the file was written.
      saveNote.textContent = `Save failed: ${message(err)}`;
      saveNote.className = 'code-save-note bd';
      return;
    }
    deps.onSaved();
  }

  async function showDiff(): Promise<void> {
    const seq = ++diffSeq;
    diffView.textContent = '';
    let text: string;
    try {
      const res = await fetchJSON<{ diff: string }>(
        `/api/workspace/diff?path=${encodeURIComponent(appState.workspaceCwd)}&file=${encodeURIComponent(activeFile)}`);
      text = res.diff || NO_DIFF;
    } catch (err) {
      if (seq === diffSeq) {
        diffView.innerHTML = `<div class="diff-line bd">${escapeHtml(message(err))}</div>`;
      }
      return;
    }
    if (seq !== diffSeq) return;
    const lines = text.split('\n');
    if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
    diffView.innerHTML = lines.map(diffLineHtml).join('');
  }

  diffBtn.addEventListener('click', () => {
    setDiffMode(!diffMode);
    if (diffMode) void showDiff();
  });
  byId('code-save-btn').addEventListener('click', () => void save());

  return { openFile, activeFile: () => activeFile };
}
