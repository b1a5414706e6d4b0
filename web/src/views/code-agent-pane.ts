// The code studio's right pane: the coding agent, working in the workspace
// folder on the open file, its steps shown as an agent feed.

import { byId, escapeHtml } from '../html';
import { streamSSE } from '../net';
import { appState } from '../state';
import { cardFrom, createAgentFeed, type FeedSkin } from './agent-feed';

/** Tools whose work can change the files the tree lists. */
const REFRESHING_TOOLS = new Set(['write_file', 'edit_file', 'run_command']);

export const AGENT_PANE_HTML = `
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
  </aside>`;

function textCard(kind: string, text: string): HTMLElement {
  const card = cardFrom(`code-card tool-card ${kind}`, '');
  card.textContent = text;
  return card;
}

/** The code studio's look of the agent's feed: compact cards, plain text. */
const CODE_SKIN: FeedSkin = {
  user: (task) => textCard('code-card-user', task),
  answer() {
    const card = textCard('code-card-agent', '');
    return { card, text: card };
  },
  approval(tool, summary) {
    const card = cardFrom('code-card tool-card code-card-approval needs-ok', `
      <div class="code-card-row"><b>${escapeHtml(tool)}</b><span class="code-tag">NEEDS OK</span></div>
      <div class="code-card-summary">${escapeHtml(summary)}</div>
      <div class="code-card-row">
        <button class="btn primary btn-xs code-allow" type="button">✓ Allow</button>
        <button class="btn quiet btn-xs code-deny" type="button">✕ Deny</button>
      </div>`);
    return {
      card,
      allow: card.querySelector<HTMLElement>('.code-allow')!,
      deny: card.querySelector<HTMLElement>('.code-deny')!,
    };
  },
  result: (tool, output) => cardFrom('code-card tool-card code-card-result',
    `<details><summary>✓ ${escapeHtml(tool)}</summary><pre>${escapeHtml(output)}</pre></details>`),
  note: (text) => textCard('code-card-error', text),
};

export interface AgentPaneDeps {
  /** The file open in the editor, which the agent is told about. */
  activeFile(): string;
  /** Runs after a tool that may have changed files. */
  onFilesChanged(): void;
}

/** Wires the pane drawn from AGENT_PANE_HTML. */
export function buildAgentPane(deps: AgentPaneDeps): void {
  const autoChk = byId<HTMLInputElement>('code-auto-chk');
  const promptBox = byId<HTMLTextAreaElement>('code-agent-prompt');
  const feed = createAgentFeed(byId('code-agent-feed'), CODE_SKIN, {
    onToolResult(tool) {
      if (REFRESHING_TOOLS.has(tool)) deps.onFilesChanged();
    },
  });

  async function runAgent(): Promise<void> {
    const prompt = promptBox.value.trim();
    if (!prompt) return;
    promptBox.value = '';
    feed.user(prompt);
    try {
      await streamSSE('/api/agent/run', {
        prompt,
        mode: 'coding',
        cwd: appState.workspaceCwd,
        active_file: deps.activeFile(),
        auto_approve: autoChk.checked,
      }, feed.onEvent);
    } catch (err) {
      feed.note(`⚠ ${err instanceof Error ? err.message : String(err)}`);
    }
  }

  byId('code-agent-send').addEventListener('click', () => void runAgent());
  promptBox.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void runAgent();
    }
  });
}
