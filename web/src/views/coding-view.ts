// The code studio: a folder tree with git status on the left, the editor, the
// diff and a streaming terminal in the centre, the coding agent on the right.
// Each pane is its own module; this one lays them out and connects them.

import type { ViewHandle } from '../router';
import '../styles/coding.css';
import { AGENT_PANE_HTML, buildAgentPane } from './code-agent-pane';
import { EDITOR_PANE_HTML, buildEditorPane } from './code-editor-pane';
import { TERMINAL_PANE_HTML, buildTerminalPane } from './code-terminal-pane';
import { TREE_PANE_HTML, buildTreePane } from './code-tree-pane';

const TEMPLATE = `
<div class="code-grid">${TREE_PANE_HTML}
  <section class="code-pane code-center">${EDITOR_PANE_HTML}${TERMINAL_PANE_HTML}
  </section>${AGENT_PANE_HTML}
</div>`;

export function buildCodingView(pane: HTMLElement): ViewHandle {
  pane.innerHTML = TEMPLATE;
  const refreshTree = () => void tree.refreshTree();
  const editor = buildEditorPane({
    onOpened: refreshTree,
    onSaved: () => void tree.refreshStatus(),
  });
  const terminal = buildTerminalPane(refreshTree);
  const tree = buildTreePane({
    activeFile: editor.activeFile,
    openFile: (path) => void editor.openFile(path),
    onFolder: (cwd) => terminal.setFolder(cwd),
  });
  buildAgentPane({ activeFile: editor.activeFile, onFilesChanged: refreshTree });

  void tree.refreshTree();
  return {};
}
