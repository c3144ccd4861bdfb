import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';

export interface Started {
  child: ChildProcess;
  base: string;
  // Every line the process printed so far (standard output and error).
  lines: string[];
  // Settles with the exit code (or the signal's name) once the process has ended.
  exited: Promise<number | string | null>;
  stop(): Promise<void>;
}

// Starts a program that prints its base address as the first stdout line beginning with
// "http", and waits for that line.
export function startWithBase(command: string, args: string[], env: NodeJS.ProcessEnv, timeoutMs = 20_000): Promise<Started> {
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines: string[] = [];
  const exited = new Promise<number | string | null>((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  createInterface({ input: child.stderr! }).on('line', (line) => lines.push(line));

  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${command} printed no address in ${timeoutMs} ms:\n${lines.join('\n')}`)), timeoutMs);
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    void exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`${command} ended (${code}) before printing its address:\n${lines.join('\n')}`));
    });
    let found = false;
    createInterface({ input: child.stdout! }).on('line', (line) => {
      lines.push(line);
      if (found || !line.startsWith('http')) return;
      found = true;
      clearTimeout(timer);
      resolve({
        child,
        base: line.trim().replace(/\/+$/, ''),
        lines,
        exited,
        async stop() {
          if (child.exitCode === null && child.signalCode === null) {
            child.kill('SIGTERM');
            const killer = setTimeout(() => child.kill('SIGKILL'), 3000);
            await exited;
            clearTimeout(killer);
          }
        },
      });
    });
  });
}
