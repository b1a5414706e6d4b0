// The code studio: a folder tree with git status on the left, the editor, the
// diff and a streaming terminal in the centre, the coding agent on the right.
//
// Folders can hold tens of thousands of entries, so the tree draws only the
// rows in sight (fixed row height, one scroll listener, one click listener).
// Terminal output is appended as text nodes and trimmed when it grows huge, so
// a chatty command cannot freeze the page.

import { escapeHtml, byId } from '../html';
import { fetchJSON, streamSSE } from '../net';
import type { ViewHandle } from '../router';
import { appState, notifyState } from '../state';
import '../styles/coding.css';

interface WorkspaceEntry {
  path: string;
  rel: string;
  is_dir: boolean;
  size: number;
}

const ROW_HEIGHT = 22;
const OVERSCAN = 12;
const TERM_MAX_CHARS = 2_000_000;
const TERM_KEEP_CHARS = 1_000_000;
const NO_DIFF = 'No uncommitted git diff for this workspace.';
const REFRESHING_TOOLS = new Set(['write_file', 'edit_file', 'run_command']);

const TEMPLATE = `
<div class="code-grid">
  <aside class="code-pane code-left">
    <header class="code-pane-head">
      <span class="kicker">WORKSPACE</span>
      <button id="code-refresh-btn" class="btn quiet btn-xs" type="button" title="Refresh">↻</button>
    </header>
    <div class="code-cwd-row">
      <input id="code-cwd-input" class="input" type="text" spellcheck="false" autocomplete="off" placeholder="/path/to/project">
      <button id="code-cwd-set" class="btn btn-xs" type="button">Set</button>
    </div>
    <div id="code-tree" class="code-tree" role="list"></div>
    <footer class="code-git">
      <div class="code-label">GIT STATUS</div>
      <pre id="code-git-box" class="code-git-box">clean</pre>
    </footer>
  </aside>
  <section class="code-pane code-center">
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
    <div id="code-diff-view" class="code-diff-view" hidden></div>
    <div class="code-term">
      <div class="code-term-head">
        <span>TERMINAL · <span id="code-term-cwd">local</span></span>
        <button id="code-term-clear" class="btn quiet btn-xs" type="button">Clear</button>
      </div>
      <pre id="code-term-out" class="code-term-out"></pre>
      <div class="code-term-line">
        <span class="code-term-prompt">$</span>
        <input id="code-term-in" class="code-term-in" type="text" spellcheck="false" autocomplete="off"
          placeholder="Run shell command (e.g. git status, npm test, ls -la)…">
        <button id="code-term-run" class="btn btn-xs" type="button">Exec</button>
      </div>
    </div>
  </section>
  <aside class="code-pane code-right">
    <header class="code-pane-head">
      <span class="kicker">CODING AGENT</span>
      <label class="code-auto"><input id="code-auto-chk" type="checkbox"> Auto-run</label>
    </header>
    <div id="code-agent-feed" class="code-agent-feed">
      <div class="code-intro">
        <img src="/artwork/stock_cyberpunk_boy.webp" alt="VIDEZ Coding Agent" loading="lazy">
        <div class="kicker">VIDEZ // CODE ARCHITECT</div>
        <h1 class="title">Code <span class="accent-text">Studio.</span></h1>
        <p class="lede">Runs on the local 4B model: inspects your files, edits code with diffs and asks before it runs shell commands.</p>
      </div>
    </div>
    <footer class="code-agent-foot">
      <textarea id="code-agent-prompt" class="input" rows="3"
        placeholder="Ask Coding Agent to inspect, refactor, debug, or write tests…"></textarea>
      <div class="code-agent-actions">
        <span class="code-label">Tools: read · write · grep · shell</span>
        <button id="code-agent-send" class="btn primary btn-sm" type="button">Execute</button>
      </div>
    </footer>
  </aside>
</div>`;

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

export function buildCodingView(pane: HTMLElement): ViewHandle {
  pane.innerHTML = TEMPLATE;
  const cwdInput = byId<HTMLInputElement>('code-cwd-input');
  const tree = byId('code-tree');
  const gitBox = byId('code-git-box');
  const activeLabel = byId('code-active-file');
  const saveNote = byId('code-save-note');
  const diffBtn = byId<HTMLButtonElement>('code-diff-btn');
  const editor = byId<HTMLTextAreaElement>('code-editor');
  const diffView = byId('code-diff-view');
  const termCwd = byId('code-term-cwd');
  const termOut = byId('code-term-out');
  const termIn = byId<HTMLInputElement>('code-term-in');
  const autoChk = byId<HTMLInputElement>('code-auto-chk');
  const feed = byId('code-agent-feed');
  const promptBox = byId<HTMLTextAreaElement>('code-agent-prompt');

  let activeFile = '';
  let diffMode = false;
  let agentCard: HTMLElement | null = null;
  let entries: WorkspaceEntry[] = [];
  let treeSeq = 0;
  let statusSeq = 0;
  let diffSeq = 0;

  // --- tree -----------------------------------------------------------------

  const space = document.createElement('div');
  space.className = 'code-tree-space';
  let treeError = '';
  let drawQueued = false;

  function drawRows(): void {
    drawQueued = false;
    if (treeError) return;
    const view = tree.clientHeight || ROW_HEIGHT * 40;
    const first = Math.max(0, Math.floor(tree.scrollTop / ROW_HEIGHT) - OVERSCAN);
    const last = Math.min(entries.length, Math.ceil((tree.scrollTop + view) / ROW_HEIGHT) + OVERSCAN);
    let html = '';
    for (let i = first; i < last; i++) {
      const e = entries[i];
      const active = !e.is_dir && e.path === activeFile ? ' active' : '';
      const icon = e.is_dir ? '<span class="code-ico dir">▸</span>' : '<span class="code-ico file">·</span>';
      html += `<div class="code-row${active}" role="listitem" data-i="${i}" title="${escapeHtml(e.path)}">${icon}${escapeHtml(e.rel)}</div>`;
    }
    space.innerHTML = html;
    // Placed through the style object: the page's policy admits no style attributes in markup.
    for (const row of space.children as HTMLCollectionOf<HTMLElement>) {
      row.style.top = `${Number(row.dataset.i) * ROW_HEIGHT}px`;
    }
  }

  function queueDraw(): void {
    if (drawQueued) return;
    drawQueued = true;
    requestAnimationFrame(drawRows);
  }

  function showTree(list: WorkspaceEntry[], sameFolder: boolean): void {
    treeError = '';
    entries = list;
    if (space.parentNode !== tree) tree.replaceChildren(space);
    space.style.height = `${entries.length * ROW_HEIGHT}px`;
    if (!sameFolder) tree.scrollTop = 0;
    drawRows();
  }

  function showTreeError(text: string): void {
    treeError = text;
    entries = [];
    const note = document.createElement('div');
    note.className = 'code-tree-error bd';
    note.textContent = text;
    tree.replaceChildren(note);
  }

  tree.addEventListener('scroll', queueDraw, { passive: true });
  new ResizeObserver(queueDraw).observe(tree);
  tree.addEventListener('click', (ev) => {
    const row = (ev.target as HTMLElement).closest<HTMLElement>('.code-row');
    const entry = row ? entries[Number(row.dataset.i)] : undefined;
    if (!entry) return;
    if (entry.is_dir) {
      cwdInput.value = entry.path;
      void refreshTree();
    } else {
      void openFile(entry.path);
    }
  });

  async function refreshStatus(): Promise<void> {
    const seq = ++statusSeq;
    let text: string;
    try {
      const res = await fetchJSON<{ status: string }>(
        `/api/workspace/git?path=${encodeURIComponent(appState.workspaceCwd)}`);
      text = res.status || 'clean';
    } catch {
      text = 'not a git repo';
    }
    if (seq === statusSeq) gitBox.textContent = text;
  }

  async function refreshTree(): Promise<void> {
    const seq = ++treeSeq;
    const folder = cwdInput.value.trim();
    const url = folder ? `/api/workspace/tree?path=${encodeURIComponent(folder)}` : '/api/workspace/tree';
    let res: { cwd: string; entries: WorkspaceEntry[] | null };
    try {
      res = await fetchJSON(url);
    } catch (err) {
      if (seq === treeSeq) showTreeError(message(err));
      return;
    }
    if (seq !== treeSeq) return;
    const sameFolder = res.cwd === appState.workspaceCwd;
    appState.workspaceCwd = res.cwd;
    cwdInput.value = res.cwd;
    termCwd.textContent = res.cwd;
    showTree(res.entries ?? [], sameFolder);
    notifyState();
    void refreshStatus();
  }

  byId('code-refresh-btn').addEventListener('click', () => void refreshTree());
  byId('code-cwd-set').addEventListener('click', () => void refreshTree());
  cwdInput.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) void refreshTree();
  });

  // --- editor, save and diff --------------------------------------------------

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
    void refreshTree();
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
    void refreshStatus();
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

  // --- terminal ---------------------------------------------------------------

  let scrollQueued = false;
  function termAppend(text: string): void {
    termOut.append(text);
    if ((termOut.textContent?.length ?? 0) > TERM_MAX_CHARS) {
      termOut.textContent = termOut.textContent!.slice(-TERM_KEEP_CHARS);
    }
    if (!scrollQueued) {
      scrollQueued = true;
      requestAnimationFrame(() => {
        scrollQueued = false;
        termOut.scrollTop = termOut.scrollHeight;
      });
    }
  }

  async function runCommand(): Promise<void> {
    const command = termIn.value.trim();
    if (!command) return;
    termIn.value = '';
    termAppend(`\n$ ${command}\n`);
    try {
      await streamSSE('/api/terminal/exec', { command, cwd: appState.workspaceCwd }, (event, data) => {
        if (data && typeof data.chunk === 'string') termAppend(data.chunk);
        if (event === 'exit') termAppend(`\n[exit ${data?.code}]\n`);
      });
      void refreshTree();
    } catch (err) {
      termAppend(`\nERR: ${message(err)}\n`);
    }
  }

  termOut.textContent = 'tovel@local:~$ terminal ready.\n';
  byId('code-term-clear').addEventListener('click', () => {
    termOut.textContent = '';
  });
  byId('code-term-run').addEventListener('click', () => void runCommand());
  termIn.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      void runCommand();
    }
  });

  // --- coding agent -----------------------------------------------------------

  function addCard(className: string): HTMLElement {
    const card = document.createElement('div');
    card.className = `code-card tool-card ${className}`;
    feed.appendChild(card);
    feed.scrollTop = feed.scrollHeight;
    return card;
  }

  function textCard(className: string, text: string): HTMLElement {
    const card = addCard(className);
    card.textContent = text;
    return card;
  }

  function showApproval(data: any): void {
    agentCard = null;
    const card = addCard('code-card-approval needs-ok');
    card.innerHTML = `
      <div class="code-card-row"><b>${escapeHtml(data?.tool)}</b><span class="code-tag">NEEDS OK</span></div>
      <div class="code-card-summary">${escapeHtml(data?.summary)}</div>
      <div class="code-card-row">
        <button class="btn primary btn-xs code-allow" type="button">✓ Allow</button>
        <button class="btn quiet btn-xs code-deny" type="button">✕ Deny</button>
      </div>`;
    const decide = (allow: boolean) => {
      card.classList.remove('needs-ok');
      fetchJSON('/api/agent/approve', { method: 'POST', body: JSON.stringify({ id: data?.id, allow }) })
        .catch(() => {});
    };
    card.querySelector('.code-allow')!.addEventListener('click', () => decide(true));
    card.querySelector('.code-deny')!.addEventListener('click', () => decide(false));
  }

  function showToolResult(data: any): void {
    agentCard = null;
    const tool = String(data?.tool ?? '');
    const card = addCard('code-card-result');
    card.innerHTML = `<details><summary>✓ ${escapeHtml(tool)}</summary><pre>${escapeHtml(data?.output)}</pre></details>`;
    if (REFRESHING_TOOLS.has(tool)) void refreshTree();
  }

  function onAgentEvent(event: string, data: any): void {
    switch (event) {
      case 'assistant':
        if (!agentCard) agentCard = addCard('code-card-agent');
        agentCard.textContent = String(data?.text ?? '');
        feed.scrollTop = feed.scrollHeight;
        break;
      case 'approval_required':
        showApproval(data);
        break;
      case 'tool_result':
        showToolResult(data);
        break;
      case 'error':
        textCard('code-card-error', `⚠ ${String(data?.error ?? '')}`);
        break;
      default:
        break;
    }
  }

  async function runAgent(): Promise<void> {
    const prompt = promptBox.value.trim();
    if (!prompt) return;
    promptBox.value = '';
    agentCard = null;
    textCard('code-card-user', prompt);
    try {
      await streamSSE('/api/agent/run', {
        prompt,
        mode: 'coding',
        cwd: appState.workspaceCwd,
        active_file: activeFile,
        auto_approve: autoChk.checked,
      }, onAgentEvent);
    } catch (err) {
      textCard('code-card-error', `⚠ ${message(err)}`);
    }
  }

  byId('code-agent-send').addEventListener('click', () => void runAgent());
  promptBox.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void runAgent();
    }
  });

  void refreshTree();
  return {};
}
