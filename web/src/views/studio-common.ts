// Pieces the three media studios share: the framed viewport's corner marks
// and turning pictures into data URLs.

/** The four corner marks of a framed studio box. */
export function corners(): string {
  return '<i class="studio-corner tl"></i><i class="studio-corner tr"></i><i class="studio-corner bl"></i><i class="studio-corner br"></i>';
}

/** Reads a file or blob as a data URL. */
export function readAsDataURL(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(blob);
  });
}

/** Fetches a picture and returns it as a data URL; fails on any error status. */
export async function urlToDataURL(url: string): Promise<string> {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return readAsDataURL(await res.blob());
}
