// The chat sessions: read once from browser storage, kept in memory, and
// written back after every change.

import { callHook } from '../hooks';
import { quietNote } from '../note';
import { STORAGE, readStore } from '../state';
import { parseSessions, saveSessions, titleFrom, type ChatSession } from './chat-logic';

export interface ChatStore {
  /** Newest first; the same array for the life of the page. */
  readonly sessions: ChatSession[];
  activeId(): string;
  active(): ChatSession | undefined;
  select(id: string): void;
  /** Adds an empty session at the top and makes it the active one. */
  create(title: string): ChatSession;
  /** The session a message typed now goes to, made when there is none; an empty one takes its title from `text`. */
  sessionFor(text: string): ChatSession;
  /** Writes the sessions to browser storage and redraws the session list. */
  persist(): void;
}

export function openChatStore(): ChatStore {
  const sessions: ChatSession[] = parseSessions(readStore(STORAGE.sessions));
  let activeId = readStore(STORAGE.active) || '';
  let pictureNoteShown = false;

  const active = (): ChatSession | undefined => sessions.find((s) => s.id === activeId);

  function create(title: string): ChatSession {
    const now = Date.now();
    const session: ChatSession = { id: `ds_${now}`, title, updatedAt: now, messages: [] };
    sessions.unshift(session);
    activeId = session.id;
    return session;
  }

  return {
    sessions,
    activeId: () => activeId,
    active,
    select(id) {
      activeId = id;
    },
    create,
    sessionFor(text) {
      const session = active();
      if (!session) return create(text ? titleFrom(text) : 'Vision Chat');
      if (session.messages.length === 0 && text) session.title = titleFrom(text);
      return session;
    },
    persist() {
      // Pictures are kept inline and soon fill the quota: the stored copy gives
      // up pictures step by step so that every text is kept; the pictures stay
      // on screen for the life of the page.
      let result = { saved: false, droppedPictures: false };
      try {
        result = saveSessions(localStorage, sessions, activeId, STORAGE);
      } catch {
        // No storage at all: the sessions live on in memory.
      }
      if (!result.saved) console.warn('Chat sessions could not be saved to browser storage.');
      if (result.droppedPictures && !pictureNoteShown) {
        pictureNoteShown = true;
        quietNote('A picture was too large for browser storage and will not be kept after a restart; all text is saved.');
      }
      callHook('__renderSessionTree');
    },
  };
}
