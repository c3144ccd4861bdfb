/// <reference types="vite/client" />

// The build settings the app reads from import.meta.env.
interface ImportMetaEnv {
  // The cloud service's address; unset means the demo cloud.
  readonly VITE_CLOUD_BASE?: string;
}
