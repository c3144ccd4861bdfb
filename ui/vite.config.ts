import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [react()],
  // Relative asset addresses: the same build is served by the product window's custom
  // scheme and by the harness.
  base: './',
  build: {
    outDir: 'dist',
    // Fonts and pictures stay files: the window serves them from its own scheme.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1500,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
