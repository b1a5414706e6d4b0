// The agent's running account of one task, as a list of cards: the task, the
// agent's answer (one card, rewritten as the answer grows), each approval it
// asks for, each tool result and each failure. The agent view and the code
// studio both show it; each gives its own look (a FeedSkin), the events and
// the approval round-trip are handled here once.

import { fetchJSON } from '../net';

/** An approval card and the parts of it the feed works. */
export interface ApprovalCard {
  card: HTMLElement;
  allow: HTMLElement;
  deny: HTMLElement;
  /** Where the decision is written once the server took it, if the look has such a place. */
  verdict?: HTMLElement;
}

/** How one view draws the feed's cards. Each builder returns a detached element. */
export interface FeedSkin {
  user(task: string): HTMLElement;
  /** The answer card and the element holding its text. */
  answer(): { card: HTMLElement; text: HTMLElement };
  approval(tool: string, summary: string): ApprovalCard;
  result(tool: string, output: string): HTMLElement;
  /** A warning line (a failure of the agent or of its stream). */
  note(text: string): HTMLElement;
}

export interface AgentFeed {
  /** Handles one event of `/api/agent/run`; unknown events are ignored. */
  onEvent(event: string, data: any): void;
  /** Opens a new task: its card, and a fresh answer card for what follows. */
  user(task: string): void;
  note(text: string): void;
}

export interface FeedOptions {
  /** Runs after a tool's result is shown, with the tool's name. */
  onToolResult?: (tool: string) => void;
}

export function createAgentFeed(list: HTMLElement, skin: FeedSkin, options: FeedOptions = {}): AgentFeed {
  // The answer card that further "assistant" events rewrite; any other card
  // closes it, so the answer after a tool step starts below that step.
  let answerText: HTMLElement | null = null;

  function add(card: HTMLElement): HTMLElement {
    list.appendChild(card);
    list.scrollTop = list.scrollHeight;
    return card;
  }

  function addClosing(card: HTMLElement): HTMLElement {
    answerText = null;
    return add(card);
  }

  function showAnswer(text: string): void {
    if (!answerText) {
      const fresh = skin.answer();
      add(fresh.card);
      answerText = fresh.text;
    }
    answerText.textContent = text;
    list.scrollTop = list.scrollHeight;
  }

  function showApproval(data: any): void {
    const ask = skin.approval(String(data?.tool ?? ''), String(data?.summary ?? ''));
    addClosing(ask.card);
    // The card keeps asking until the server has taken the decision, so a
    // failed request leaves the buttons there to try again.
    const decide = async (allow: boolean) => {
      try {
        await fetchJSON('/api/agent/approve', { method: 'POST', body: JSON.stringify({ id: data?.id, allow }) });
      } catch {
        return;
      }
      ask.card.classList.remove('needs-ok');
      if (ask.verdict) ask.verdict.textContent = allow ? 'ALLOWED' : 'DENIED';
    };
    ask.allow.addEventListener('click', () => void decide(true));
    ask.deny.addEventListener('click', () => void decide(false));
  }

  function showResult(data: any): void {
    const tool = String(data?.tool ?? '');
    addClosing(skin.result(tool, String(data?.output ?? '')));
    options.onToolResult?.(tool);
  }

  function note(text: string): void {
    addClosing(skin.note(text));
  }

  return {
    onEvent(event, data) {
      switch (event) {
        case 'assistant':
          showAnswer(String(data?.text ?? ''));
          break;
        case 'approval_required':
          showApproval(data);
          break;
        case 'tool_result':
          showResult(data);
          break;
        case 'error':
          note(`⚠ ${data?.error ? String(data.error) : 'Agent error'}`);
          break;
        default:
          break;
      }
    },
    user(task) {
      addClosing(skin.user(task));
    },
    note,
  };
}

/** Builds a detached element from markup made by our own templates. */
export function cardFrom(className: string, html: string): HTMLElement {
  const card = document.createElement('div');
  card.className = className;
  card.innerHTML = html;
  return card;
}
