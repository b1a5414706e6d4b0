// The code studio's left pane: the workspace folder, its file tree and its
// git status.
//
// Folders can hold tens of thousands of entries, so the tree draws only the
// rows in sight (fixed row height, one scroll listener, one click listener).

import { byId, escapeHtml } from '../html';
import { fetchJSON } from '../net';
import { appState, notifyState } from '../state';

interface WorkspaceEntry {
  path: string;
  rel: string;
  is_dir: boolean;
  size: number;
}

const ROW_HEIGHT = 22;
const OVERSCAN = 12;

export const TREE_PANE_HTML = `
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
  </aside>`;

export interface TreePane {
  /** Lists the folder in the folder box (the workspace when empty), then its git status. */
  refreshTree(): Promise<void>;
  refreshStatus(): Promise<void>;
}

export interface TreePaneDeps {
  /** The file open in the editor, marked in the tree. */
  activeFile(): string;
  openFile(path: string): void;
  /** Runs when the workspace folder has been listed, with its full path. */
  onFolder(cwd: string): void;
}

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** Wires the pane drawn from TREE_PANE_HTML. */
export function buildTreePane(deps: TreePaneDeps): TreePane {
  const cwdInput = byId<HTMLInputElement>('code-cwd-input');
  const tree = byId('code-tree');
  const gitBox = byId('code-git-box');

  let entries: WorkspaceEntry[] = [];
  let treeSeq = 0;
  let statusSeq = 0;
  const space = document.createElement('div');
  space.className = 'code-tree-space';
  let treeError = '';
  let drawQueued = false;

  function drawRows(): void {
    drawQueued = false;
    if (treeError) return;
    const activeFile = deps.activeFile();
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
      deps.openFile(entry.path);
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
    deps.onFolder(res.cwd);
    showTree(res.entries ?? [], sameFolder);
    notifyState();
    void refreshStatus();
  }

  byId('code-refresh-btn').addEventListener('click', () => void refreshTree());
  byId('code-cwd-set').addEventListener('click', () => void refreshTree());
  cwdInput.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) void refreshTree();
  });

  return { refreshTree, refreshStatus };
}
