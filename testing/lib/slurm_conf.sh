# slurm.conf and slurmdbd.conf for the one-node cluster.
# shellcheck shell=bash

readonly SLURMCTLD_PID="$SLURM_DIR/slurmctld.pid"
readonly SLURMD_PID="$SLURM_DIR/slurmd.pid"
readonly SLURMDBD_PID="$SLURM_DIR/slurmdbd.pid"
readonly SLURMCTLD_LOG="$LOG_DIR/slurmctld.log"
readonly SLURMD_LOG="$LOG_DIR/slurmd.log"
readonly SLURMDBD_LOG="$LOG_DIR/slurmdbd.log"
readonly SLURMD_SPOOL="$SLURM_DIR/spool-slurmd"

slurm_conf_up() {
  local host
  host=$(hostname -s)
  mkdir -p "$SLURM_DIR/state" "$SLURMD_SPOOL" "$LOG_DIR"
  chmod 755 "$SLURM_DIR"
  write_if_changed "$SLURM_CONF" 644 <<EOF
ClusterName=$CLUSTER_NAME
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$SLURMCTLD_PORT
SlurmdPort=$SLURMD_PORT
AuthType=auth/munge
AuthInfo=socket=$MUNGE_SOCKET
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$SLURM_DIR/state
SlurmdSpoolDir=$SLURMD_SPOOL
SlurmctldPidFile=$SLURMCTLD_PID
SlurmdPidFile=$SLURMD_PID
SlurmctldLogFile=$SLURMCTLD_LOG
SlurmdLogFile=$SLURMD_LOG
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/linux
JobAcctGatherFrequency=task=1
PrologFlags=Contain
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
DefMemPerCPU=100
SlurmdParameters=config_overrides
SchedulerParameters=batch_sched_delay=0
ReturnToService=2
KillWait=5
MinJobAge=300
MailProg=/bin/true
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=localhost
AccountingStoragePort=$SLURMDBD_PORT
AccountingStoragePass=$MUNGE_SOCKET
AccountingStorageEnforce=associations
NodeName=node1 NodeHostname=$host NodeAddr=127.0.0.1 CPUs=4 RealMemory=4000 State=UNKNOWN
PartitionName=cpu Nodes=node1 Default=YES MaxTime=INFINITE State=UP
PartitionName=debug Nodes=node1 MaxTime=01:00:00 State=UP
EOF
  # slurmdbd reads slurmdbd.conf from the directory of SLURM_CONF.
  write_if_changed "$SLURM_DIR/slurmdbd.conf" 600 <<EOF
AuthType=auth/munge
AuthInfo=socket=$MUNGE_SOCKET
DbdHost=localhost
DbdAddr=127.0.0.1
DbdPort=$SLURMDBD_PORT
SlurmUser=root
PidFile=$SLURMDBD_PID
LogFile=$SLURMDBD_LOG
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort=$MARIADB_PORT
StorageUser=$DB_USER
StoragePass=$(db_password)
StorageLoc=$DB_NAME
EOF
}
