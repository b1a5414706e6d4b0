// Records the server sends, as far as the page reads them.

export interface GPUInfo {
  name: string;
  vendor?: string;
  vram_mb?: number;
}

export interface SystemInfo {
  os?: string;
  arch?: string;
  cpu_cores?: number;
  ram_gb?: number;
  gpus?: GPUInfo[] | null;
  recommended_backend?: string;
  data_dir?: string;
  [key: string]: unknown;
}

export interface CatalogResponse {
  engines: Record<string, unknown>[] | null;
  models: Record<string, unknown>[] | null;
  llm_running?: boolean;
  [key: string]: unknown;
}
