// The chat's pure rules: what a session looks like, what goes to the model
// and how a streamed answer splits into reasoning and answer. Kept free of
// the page so the tests can hold them exactly.

export interface UserMessage {
  role: 'user';
  text: string;
  image: string | null;
  ts: number;
}

export interface AssistantMessage {
  role: 'assistant';
  text: string;
  thinking: string;
  tps: number;
  ts: number;
}

export type ChatMessage = UserMessage | AssistantMessage;

export interface ChatSession {
  id: string;
  title: string;
  updatedAt: number;
  messages: ChatMessage[];
}

export const STORED_SESSIONS = 40;
export const TITLE_CHARS = 40;

export type WireMessage =
  | { role: string; content: string }
  | { role: 'user'; content: ({ type: 'image_url'; image_url: { url: string } } | { type: 'text'; text: string })[] };

/**
 * The messages sent to the model: only a picture on the last user turn goes
 * as an image part; every earlier turn is plain text.
 */
export function buildWireMessages(messages: readonly ChatMessage[]): WireMessage[] {
  return messages.map((m, i) => {
    if (i === messages.length - 1 && m.role === 'user' && m.image) {
      return {
        role: 'user' as const,
        content: [
          { type: 'image_url' as const, image_url: { url: m.image } },
          { type: 'text' as const, text: m.text },
        ],
      };
    }
    return { role: m.role, content: m.text };
  });
}

/**
 * Splits the raw answer: a leading "<think>" block (open until "</think>"
 * arrives) is the reasoning and replaces what reasoning_content brought.
 */
export function splitThink(raw: string, reasoning: string): { answer: string; thinking: string } {
  if (!raw.startsWith('<think>')) return { answer: raw, thinking: reasoning };
  const body = raw.slice('<think>'.length);
  const end = body.indexOf('</think>');
  if (end < 0) return { answer: '', thinking: body.trim() };
  return { answer: body.slice(end + '</think>'.length).replace(/^\s+/, ''), thinking: body.slice(0, end).trim() };
}

export function titleFrom(text: string): string {
  return Array.from(text).slice(0, TITLE_CHARS).join('');
}

/** Reads the stored list; anything unreadable counts as no sessions. */
export function parseSessions(stored: string | null): ChatSession[] {
  if (!stored) return [];
  try {
    const list = JSON.parse(stored);
    if (!Array.isArray(list)) return [];
    return list.filter(
      (s): s is ChatSession =>
        !!s && typeof s === 'object' && typeof s.id === 'string' && Array.isArray(s.messages),
    ).map((s) => ({ ...s, title: typeof s.title === 'string' ? s.title : 'Untitled' }));
  } catch {
    return [];
  }
}

/** The list as written: the newest 40 only. */
export function sessionsToStore(sessions: readonly ChatSession[]): ChatSession[] {
  return sessions.slice(0, STORED_SESSIONS);
}

/** The same list without pictures, for when the full list no longer fits the storage quota. */
export function withoutPictures(sessions: readonly ChatSession[], keepId: string): ChatSession[] {
  return sessions.map((s) =>
    s.id === keepId
      ? s
      : { ...s, messages: s.messages.map((m) => (m.role === 'user' && m.image ? { ...m, image: null } : m)) },
  );
}

export function formatTps(tps: number): string {
  return `${tps.toFixed(1)} tok/s`;
}

/**
 * Cuts a markdown answer after each blank line that lies outside a code
 * fence. The pieces join back to the text, and a growing text keeps its
 * earlier cuts, so a streamed answer can render its finished paragraphs once
 * and redraw only the last piece.
 */
export function splitBlocks(text: string): string[] {
  const pieces: string[] = [];
  const re = /```|\n\n/g;
  let fences = 0;
  let start = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m[0] === '```') fences += 1;
    else if (fences % 2 === 0) {
      pieces.push(text.slice(start, m.index + 2));
      start = m.index + 2;
    }
  }
  pieces.push(text.slice(start));
  return pieces;
}
