"""zelkimport on pandas columns and on Dask's distributed scheduler: a
LocalCluster of worker processes decodes a partitioned frame, and the result
must be what one machine gets."""
import os
import random

import dask.dataframe as dd
import pandas as pd
import pytest
from distributed import Client, LocalCluster

import zelkimport


def frame(count=20_000, seed=11):
    rng = random.Random(seed)
    words = ["record", "caf\u00e9", "\u6570\u636e", "\U0001F600", "value", "\u00fcber"]
    packed = []
    for i in range(count):
        text = " ".join(rng.choice(words) for _ in range(rng.randint(1, 40)))
        value = zelkimport.encode(text, level=rng.choice((1, 6, 9)))
        if i % 97 == 5:
            value = value[:-2]                 # checksum cut short: fails
        packed.append(value)
    return pd.DataFrame({"id": range(count), "packed": packed})


def test_pandas_column():
    df = frame(2000)
    df["text"] = zelkimport.decode_many(df["packed"], errors="none")
    for packed, text in zip(df["packed"], df["text"]):
        try:
            assert zelkimport.decode(packed) == text
        except zelkimport.DecodeError:
            assert text is None
    assert df["text"].isna().sum() == len(range(5, 2000, 97))
    # A Series with a non-default index, and a filtered one.
    ok = df[df["text"].notna()].set_index("id")
    assert zelkimport.decode_many(ok["packed"], jobs=3) == list(ok["text"])


def test_dask_local_cluster_matches_one_machine():
    df = frame()
    expected = zelkimport.decode_many(df["packed"], errors="none")

    # The recipe of docs/python.md, as it would run against any cluster: Dask runs a
    # task per worker thread already, so each decodes on its own thread.
    def decode_partition(packed: pd.Series) -> pd.Series:
        return pd.Series(zelkimport.decode_many(packed, jobs=1, errors="none"),
                         index=packed.index, dtype=object)

    with LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                      host="127.0.0.1", dashboard_address=None) as cluster, \
            Client(cluster) as client:
        pids = client.run(os.getpid)
        assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()

        ddf = dd.from_pandas(df, npartitions=8)
        ddf["text"] = ddf["packed"].map_partitions(decode_partition, meta=("text", object))
        got = client.compute(ddf[["id", "text"]]).result(timeout=120)
        assert list(got.sort_values("id")["text"]) == expected

        # A failure on a worker comes back as the same DecodeError.
        strict = ddf["packed"].map_partitions(
            lambda s: pd.Series(zelkimport.decode_many(s), index=s.index, dtype=object),
            meta=("text", object))
        with pytest.raises(zelkimport.DecodeError) as caught:
            client.compute(strict).result(timeout=120)
        assert caught.value.index is not None
