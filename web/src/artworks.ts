// The ten built-in artworks (files under /artwork/, made by tools/artwork/)
// and the default artwork of each view.

export interface Artwork {
  id: string;
  title: string;
  cat: 'sunset' | 'moon' | 'cyberpunk' | 'statues' | 'renaissance';
  src: string;
  desc: string;
  prompt: string;
  featured: boolean;
}

const PALETTE = 'strict 3-color obsidian #0B0B0C molten #FF6A1A and bone #EDE6DA palette';
const BAYER = 'Pixelated Bayer 4x4 ordered dither bitmap art';
const STIPPLE = 'Pixelated Atkinson stipple dither bitmap art';
const ETCHING = 'Pixelated Atkinson stipple etching bitmap art';
const SCANLINE = 'Pixelated CRT scanline ordered dither bitmap art';

function art(id: string, title: string, cat: Artwork['cat'], featured: boolean,
  style: string, short: string, subject: string): Artwork {
  return {
    id, title, cat, featured,
    src: `/artwork/stock_${id}.webp`,
    desc: short,
    prompt: `${style}, ${PALETTE}, ${subject}`,
  };
}

export const ARTWORKS: readonly Artwork[] = [
  art('sunset_moon', 'Orange Moon Sunset', 'sunset', true, BAYER,
    'Bayer 4×4 dither · giant moon setting behind basalt peaks in glowing mist.',
    'a giant cratered moon setting behind dark jagged basalt peaks wrapped in glowing mist.'),
  art('moon_molten', 'Molten Moon Core', 'moon', true, BAYER,
    'Bayer 4×4 dither · monumental cratered full moon with coronal rays.',
    'a monumental cratered full moon hanging in black space with coronal dither rays.'),
  art('moon_eclipse', 'Obsidian Eclipse', 'moon', false, SCANLINE,
    'CRT scanline dither · total eclipse with diamond-ring corona over a volcanic horizon.',
    'a total solar eclipse with a blazing diamond-ring corona above a volcanic horizon.'),
  art('cyberpunk_girl', 'RUVU · Cyberpunk Mascot', 'cyberpunk', true, BAYER,
    'Bayer 4×4 dither · editorial portrait of a futuristic woman, amber rim light.',
    'an editorial portrait of a futuristic woman in a high-collar obsidian coat under amber rim light.'),
  art('cyberpunk_girl_wide', 'RUVU · Twilight Spire', 'cyberpunk', false, STIPPLE,
    'Atkinson stipple · woman in a trench coat on a sky balcony over city spires.',
    'a woman in a long trench coat standing on a sky balcony above glowing city spires at twilight.'),
  art('cyberpunk_boy', 'VIDEZ · Anime Tactician', 'cyberpunk', true, BAYER,
    'Bayer 4×4 dither · cyberpunk anime boy in a technical trench coat.',
    'a cyberpunk anime boy portrait in a technical trench coat with a glowing visor line.'),
  art('god_statues', 'Olympian Marble Deities', 'statues', true, BAYER,
    'Bayer 4×4 dither · carved marble deities with armillary sphere and scroll.',
    'carved marble Olympian deities holding an armillary sphere and an unrolled scroll.'),
  art('statue_halftone', 'Laurel Temple Etching', 'statues', false, ETCHING,
    'Atkinson stipple etching · laureled marble commander before temple columns.',
    'a laureled marble commander bust standing before fluted temple columns.'),
  art('renaissance_fresco', 'Creation in Molten Clouds', 'renaissance', true, STIPPLE,
    'Atkinson stipple · Renaissance hands parting storm clouds into a starry void.',
    'Renaissance chiaroscuro hands reaching through parting storm clouds into a starry void.'),
  art('davinci_celestial', 'Da Vinci Celestial Gaze', 'renaissance', false, SCANLINE,
    'CRT scanline dither · chiaroscuro eye and Vitruvian orbital circles in storm clouds.',
    'a chiaroscuro human eye ringed by Vitruvian orbital circles seen through storm clouds.'),
];

export const VIEW_BACKDROPS: Readonly<Record<string, string>> = {
  chat: 'sunset_moon',
  agent: 'cyberpunk_girl_wide',
  coding: 'statue_halftone',
  image: 'moon_molten',
  video: 'moon_eclipse',
  forge3d: 'god_statues',
  models: 'renaissance_fresco',
};

export const GALLERY_CATEGORIES = ['all', 'moon', 'sunset', 'cyberpunk', 'statues', 'renaissance'] as const;

export function findArtwork(id: string): Artwork | undefined {
  return ARTWORKS.find((a) => a.id === id);
}

export interface Mascot {
  id: 'girl' | 'boy';
  name: string;
  role: string;
  src: string;
}

export const MASCOTS: Readonly<Record<'girl' | 'boy', Mascot>> = {
  girl: { id: 'girl', name: 'RUVU', role: 'DeepSeek-V4-Pro · Operator', src: '/artwork/stock_cyberpunk_girl.webp' },
  boy: { id: 'boy', name: 'VIDEZ', role: 'DeepSeek-V4-Pro · Tactician', src: '/artwork/stock_cyberpunk_boy.webp' },
};
