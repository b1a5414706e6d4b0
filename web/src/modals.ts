// Every modal is a .modal-backdrop element; class "open" shows it.

export function openModal(id: string): void {
  document.getElementById(id)?.classList.add('open');
}

export function closeModal(id: string): void {
  document.getElementById(id)?.classList.remove('open');
}

export function isModalOpen(id: string): boolean {
  return document.getElementById(id)?.classList.contains('open') ?? false;
}

export function closeAllModals(): void {
  document.querySelectorAll('.modal-backdrop.open').forEach((m) => m.classList.remove('open'));
}

/** A click on the dimmed backdrop itself (not inside the card) closes the modal. */
export function wireBackdropClose(): void {
  document.querySelectorAll<HTMLElement>('.modal-backdrop').forEach((modal) => {
    modal.addEventListener('click', (ev) => {
      if (ev.target === modal) modal.classList.remove('open');
    });
  });
}
