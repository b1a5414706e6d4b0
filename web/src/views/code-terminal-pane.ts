// The code studio's terminal: one shell command at a time in the workspace
// folder, its output streamed in.
//
// Output is appended as text nodes and trimmed when it grows huge, so a
// chatty command cannot freeze the page.

import { byId } from '../html';
import { streamSSE } from '../net';
import { appState } from '../state';

const TERM_MAX_CHARS = 2_000_000;
const TERM_KEEP_CHARS = 1_000_000;

export const TERMINAL_PANE_HTML = `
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
    </div>`;

export interface TerminalPane {
  /** Names the folder commands run in. */
  setFolder(cwd: string): void;
}

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** Wires the pane drawn from TERMINAL_PANE_HTML; `onRan` follows each finished command. */
export function buildTerminalPane(onRan: () => void): TerminalPane {
  const termCwd = byId('code-term-cwd');
  const termOut = byId('code-term-out');
  const termIn = byId<HTMLInputElement>('code-term-in');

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
      onRan();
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

  return {
    setFolder(cwd) {
      termCwd.textContent = cwd;
    },
  };
}
