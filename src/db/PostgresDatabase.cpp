// PostgreSQL adapter (placeholder).
